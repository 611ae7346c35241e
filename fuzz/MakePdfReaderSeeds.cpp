// Writes the seed corpus of the PDF reader's fuzzer into a folder: the
// documents of the reader's tests, made by the same builder (each filter,
// both cross-reference layouts, ToUnicode maps, information, encryption):
// makeseeds_pdf_reader DIR
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/SeedFile.h"
#include "tests/engine/decode/PdfBuilder.h"

namespace {

using quarl_agent_test::PdfBuilder;
using Filter = PdfBuilder::Filter;
using Layout = PdfBuilder::Layout;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    std::vector<std::string> seeds;
    const std::vector<std::string> lines = {"Card 4111 1111 1111 1111", "(x) \\(y\\) \\101"};
    for (Filter f : {Filter::kNone, Filter::kFlate, Filter::kAsciiHex, Filter::kAscii85,
                     Filter::kAsciiHexThenFlate, Filter::kUnknown}) {
        seeds.push_back(quarl_agent_test::simplePdf(lines, f, Layout::kTable, "(t)"));
        seeds.push_back(
            quarl_agent_test::simplePdf(lines, f, Layout::kObjectStreams, "<FEFF00410042>"));
    }
    seeds.push_back(
        quarl_agent_test::subsetFontsPdf("4111111111111111", Filter::kFlate, Layout::kTable));
    seeds.push_back(
        quarl_agent_test::subsetFontsPdf("0123456789", Filter::kAscii85, Layout::kObjectStreams));
    PdfBuilder encrypted;
    encrypted.add("<< /Type /Catalog /Pages 2 0 R >>");
    encrypted.add("<< /Type /Pages /Kids [] /Count 0 >>");
    encrypted.setTrailerEntries("/Encrypt << /Filter /Standard /V 2 >>");
    seeds.push_back(encrypted.build());
    for (size_t k = 0; k < seeds.size(); ++k) {
        if (!quarl_fuzz::writeSeedFile(dir + "seed-" + std::to_string(k) + ".pdf", seeds[k])) {
            std::fprintf(stderr, "cannot write %sseed-%zu.pdf\n", dir.c_str(), k);
            return 1;
        }
    }
    return 0;
}
