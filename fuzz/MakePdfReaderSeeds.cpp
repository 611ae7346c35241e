// Writes the seed corpus of the PDF reader's fuzzer into a folder: the
// documents of the reader's tests, made by the same builder (each filter,
// both cross-reference layouts, ToUnicode maps, information, encryption):
// makeseeds_pdf_reader DIR
#include <cstdio>
#include <string>
#include <vector>

#include "tests/engine/decode/PdfBuilder.h"

namespace {

using quarl_agent_test::PdfBuilder;
using Filter = PdfBuilder::Filter;
using Layout = PdfBuilder::Layout;

bool write(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

std::string fontsDocument(Layout layout) {
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add(
        "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F1 5 0 R /F2 7 0 R >> "
        ">> >>");
    b.add("<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
    b.addStream("", "BT /F1 9 Tf <2522222222> Tj T* /F2 9 Tf [<03040301> -300 <0301>] TJ ET",
                Filter::kFlate);
    b.add("<< /Type /Font /Subtype /TrueType /ToUnicode 6 0 R >>");
    b.addStream("", PdfBuilder::toUnicodeMap(1, {{0x21, '0'}}, 0x22, 0x2A, '1'), Filter::kFlate);
    b.add("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H /ToUnicode 8 0 R >>");
    b.addStream("", PdfBuilder::toUnicodeMap(2, {{0x0300, '0'}}, 0x0301, 0x0309, '1'),
                Filter::kAscii85);
    return b.build(layout);
}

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
    seeds.push_back(fontsDocument(Layout::kTable));
    seeds.push_back(fontsDocument(Layout::kObjectStreams));
    PdfBuilder encrypted;
    encrypted.add("<< /Type /Catalog /Pages 2 0 R >>");
    encrypted.add("<< /Type /Pages /Kids [] /Count 0 >>");
    encrypted.setTrailerEntries("/Encrypt << /Filter /Standard /V 2 >>");
    seeds.push_back(encrypted.build());
    for (size_t k = 0; k < seeds.size(); ++k) {
        if (!write(dir + "seed-" + std::to_string(k) + ".pdf", seeds[k])) {
            std::fprintf(stderr, "cannot write %sseed-%zu.pdf\n", dir.c_str(), k);
            return 1;
        }
    }
    return 0;
}
