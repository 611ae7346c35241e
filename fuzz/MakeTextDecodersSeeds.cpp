// Writes the seed corpus of the text readers' fuzzer into a folder: HTML
// with tags and references, base64 attachments and data URLs, UTF-16 and
// windows-1252 text, each after the byte that chooses its reader:
// makeseeds_text_decoders DIR
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/SeedFile.h"
#include "tests/engine/EngineTestSupport.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    const std::string csv = "name,card\r\nAda,4111111111111111\r\n";
    const std::vector<std::string> seeds = {
        std::string(1, '\0') +
            "<p>4111&nbsp;1111&#45;1111&#x2D;<b>1111</b></p><input value=\"x &amp; y\" "
            "t=z><br/>&unknown; 1 < 2 &#52",
        std::string(1, '\1') + "{\"f\":\"data:text/plain;base64," +
            quarl_agent_test::base64("4111 1111 1111 1111") + "\"}\n" +
            quarl_agent_test::base64(std::string(300, 'x')) + "==,",
        std::string(1, '\2') + quarl_agent_test::utf16(csv, false, true),
        std::string(1, '\3') + quarl_agent_test::utf16(csv, false, false) + "\x3D\xD8\x00\xDE",
        std::string(1, '\4') + quarl_agent_test::utf16(csv, true, false),
        std::string(1, '\5') + "caf\xE9 \x80 \x93q\x94",
        std::string(1, '\6') + quarl_agent_test::utf16(csv, true, true),
    };
    for (size_t k = 0; k < seeds.size(); ++k) {
        if (!quarl_fuzz::writeSeedFile(dir + "seed-" + std::to_string(k), seeds[k])) {
            std::fprintf(stderr, "cannot write %sseed-%zu\n", dir.c_str(), k);
            return 1;
        }
    }
    return 0;
}
