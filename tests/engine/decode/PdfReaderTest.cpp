// The PDF reader against documents written in code (PdfBuilder): the text
// a person sees, from plain, compressed and ASCII-armoured content, object
// and cross-reference streams, ToUnicode maps for simple and Identity-H
// fonts, the information dictionary; what it notes as unreadable (an
// encrypted document, a filter it lacks, text with no map); broken input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/decode/BodyDecoder.h"
#include "engine/decode/DecodeBudget.h"
#include "engine/decode/PdfObject.h"
#include "engine/decode/PdfParser.h"
#include "engine/decode/PdfReader.h"
#include "engine/decode/PdfStreamDecoder.h"
#include "engine/detect/DetectorKind.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/decode/PdfBuilder.h"

namespace {

using quarl_agent::DecodeBudget;
using quarl_agent::DecodeLimits;
using quarl_agent::PdfReader;
using quarl_agent_test::PdfBuilder;
using quarl_agent_test::simplePdf;
using quarl_agent_test::StringSink;
using Filter = PdfBuilder::Filter;
using Layout = PdfBuilder::Layout;

struct Read {
    std::string text;
    std::vector<std::string> notes;
    bool unreadable = false;
};

// The reader's text, the same for every chunking of the document.
Read read(const std::string& pdf, DecodeLimits limits = DecodeLimits()) {
    Read first;
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{4096}}) {
        DecodeBudget budget(limits);
        StringSink sink;
        PdfReader reader(sink, budget, 0);
        quarl_agent_test::feed(reader, pdf, chunk);
        EXPECT_EQ(sink.finishes, 1);
        if (chunk == 0) {
            first = {sink.text, budget.notes(), budget.unreadable()};
        } else {
            EXPECT_EQ(sink.text, first.text) << "chunk " << chunk;
        }
    }
    return first;
}

TEST(PdfReaderTest, ReadsPageTextInEveryFilterAndLayout) {
    const std::vector<std::string> lines = {"Invoice 2026-12", "Card 4111 1111 1111 1111",
                                            "Thanks"};
    for (Filter f : {Filter::kNone, Filter::kFlate, Filter::kAsciiHex, Filter::kAscii85,
                     Filter::kAsciiHexThenFlate}) {
        for (Layout layout : {Layout::kTable, Layout::kObjectStreams}) {
            const Read r = read(simplePdf(lines, f, layout));
            EXPECT_EQ(r.text, "Invoice 2026-12\nCard 4111 1111 1111 1111\nThanks\n")
                << static_cast<int>(f) << " " << static_cast<int>(layout);
            EXPECT_TRUE(r.notes.empty());
        }
    }
}

TEST(PdfReaderTest, DecodesStringEscapesHexStringsAndTextOperators) {
    PdfBuilder b;
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>");
    const std::string content =
        "BT /F1 10 Tf (a\\(b\\)c\\\\ \\101\\102\\t\\0434\\\n2) Tj\n"
        "[(41) 20 (11) -30 (1111) -400 (x)] TJ\n"
        "(next) '\n"
        "1 2 (quote) \"\n"
        "<48 69 21> Tj 0 -14 Td (down) Tj 5 0 Td (along) Tj ET\n"
        "BT 1 0 0 1 72 500 Tm (m1) Tj 1 0 0 1 90 500 Tm (m2) Tj 1 0 0 1 72 480 Tm (m3) Tj ET";
    b.addStream("", content, Filter::kFlate);
    b.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    const Read r = read(b.build());
    EXPECT_EQ(r.text, "a(b)c\\ AB\t#4241111111 x\nnext\nquoteHi!\ndown along\nm1 m2\nm3\n");
}

TEST(PdfReaderTest, MapsCodesThroughToUnicodeForSimpleAndIdentityFonts) {
    // Glyph codes that are not the characters (a subset font): only the
    // map tells what they show. F1 is a simple font with one-byte codes,
    // F2 an Identity-H font with two-byte codes.
    const std::string secret = "4111111111111111";
    const Read r =
        read(quarl_agent_test::subsetFontsPdf(secret, Filter::kFlate, Layout::kObjectStreams));
    EXPECT_EQ(r.text, secret + "\n" + secret + "\nZ\n");
    EXPECT_FALSE(r.unreadable);
    // Through the engine: a PDF body with the card is found.
    EXPECT_EQ(quarl_agent_test::findAll(quarl_agent::detectorBit(quarl_agent::DetectorKind::kCard),
                                        r.text),
              (std::vector<std::string>{secret, secret}));
}

TEST(PdfReaderTest, ReadsTheInformationDictionary) {
    // A UTF-16BE title (with its byte order mark) and a literal one.
    const Read utf16 = read(simplePdf({"x"}, Filter::kFlate, Layout::kTable,
                                      "<FEFF004700420038003200200057004500530054>"));
    EXPECT_EQ(utf16.text, "GB82 WEST\nbuilder\nx\n");
    const Read literal =
        read(simplePdf({"x"}, Filter::kNone, Layout::kObjectStreams, "(Caf\\351 \\(draft\\))"));
    EXPECT_EQ(literal.text, "Caf\xC3\xA9 (draft)\nbuilder\nx\n");
}

TEST(PdfReaderTest, NotesWhatItCannotRead) {
    const std::string encrypted = [] {
        PdfBuilder b;
        b.add("<< /Type /Catalog /Pages 2 0 R >>");
        b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
        b.add("<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
        b.addStream("", "\x8f\x12\xa0 garbled 4111 1111 1111 1111", Filter::kNone);
        const int encrypt = b.add("<< /Filter /Standard /V 2 /R 3 /O <00> /U <00> /P -4 >>");
        b.setTrailerEntries("/Encrypt " + std::to_string(encrypt) + " 0 R");
        return b.build();
    }();
    const Read e = read(encrypted);
    EXPECT_TRUE(e.unreadable);
    EXPECT_EQ(e.text, "");
    EXPECT_EQ(e.notes, std::vector<std::string>{"unreadable: pdf: encrypted"});

    const Read unknown = read(simplePdf({"4111 1111 1111 1111"}, Filter::kUnknown));
    EXPECT_TRUE(unknown.unreadable);
    EXPECT_EQ(unknown.notes,
              std::vector<std::string>{"unreadable: pdf: a page in a filter the reader lacks"});

    PdfBuilder b;  // an Identity-H font without a map
    b.add("<< /Type /Catalog /Pages 2 0 R >>");
    b.add("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    b.add("<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Resources << /Font << /F2 5 0 R >> >> >>");
    b.addStream("", "BT /F2 9 Tf <00410042> Tj ET", Filter::kFlate);
    b.add("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>");
    const Read noMap = read(b.build());
    EXPECT_TRUE(noMap.unreadable);
    EXPECT_EQ(noMap.notes,
              std::vector<std::string>{"unreadable: pdf: text in a font without a ToUnicode map"});
}

TEST(PdfReaderTest, CapsInflatingAndPassesOnWhatIsNoPdf) {
    // A page that inflates past the scan's cap stops there, with a note.
    DecodeLimits small;
    small.maxInflatedBytes = 1000;
    const Read capped = read(simplePdf({std::string(5000, 'a')}, Filter::kFlate), small);
    EXPECT_LE(capped.text.size(), 1000u);
    EXPECT_EQ(capped.notes, std::vector<std::string>{"limit: inflated bytes"});
    // No object at all: the bytes go on raw, so nothing is lost.
    const Read none = read("not a pdf 4111 1111 1111 1111");
    EXPECT_EQ(none.text, "not a pdf 4111 1111 1111 1111");
    // Numbers past any size in an object stream's header, the same.
    const Read huge = read(
        "1 0 obj << /Type /ObjStm /N 99999999999999999999999999999 /First 0 /Length 4 >>\n"
        "stream\n1 0 \nendstream endobj");
    EXPECT_EQ(huge.text, "");
    // Broken documents end without a crash: every cut of a valid one.
    const std::string pdf =
        simplePdf({"Card 4111 1111 1111 1111"}, Filter::kFlate, Layout::kObjectStreams, "(t)");
    for (size_t cut = 0; cut < pdf.size(); cut += 7) {
        read(pdf.substr(0, cut));
    }
}

TEST(PdfReaderTest, UndoesThePngPredictorOfACrossReferenceStream) {
    // The builder's cross-reference stream: rows of type 1 (an offset) or 2
    // (in the object stream), the Up predictor undone.
    const std::string pdf = simplePdf({"x"}, Filter::kNone, Layout::kObjectStreams);
    const size_t at = pdf.find("/Type /XRef");
    ASSERT_NE(at, std::string::npos);
    const size_t start = pdf.rfind(" 0 obj", at) - 1;
    quarl_agent::PdfParser parser(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size(), start);
    uint32_t number = 0;
    quarl_agent::PdfObject xref;
    ASSERT_TRUE(parser.indirect(number, xref));
    DecodeBudget budget{DecodeLimits()};
    std::string rows;
    std::string why;
    ASSERT_EQ(quarl_agent::PdfStreamDecoder::decode(xref, budget, rows, why),
              quarl_agent::PdfStreamDecoder::Result::kDecoded);
    ASSERT_EQ(rows.size(), 5u * (number + 1));
    EXPECT_EQ(rows.substr(0, 5), std::string(5, '\0'));
    EXPECT_EQ(rows[5], '\x02');      // object 1, the catalog, is in the object stream
    EXPECT_EQ(rows[5 * 4], '\x01');  // object 4, the content stream, is not
    const size_t offset = static_cast<uint8_t>(rows[21]) << 16 |
                          static_cast<uint8_t>(rows[22]) << 8 | static_cast<uint8_t>(rows[23]);
    EXPECT_EQ(pdf.compare(offset, 8, "4 0 obj\n"), 0);
}

TEST(PdfReaderTest, APdfBodyOrPartIsReadByItsContentType) {
    const std::string pdf = simplePdf({"Card 4111 1111 1111 1111"}, Filter::kFlate);
    DecodeBudget budget{DecodeLimits()};
    StringSink sink;
    quarl_agent::BodyDecoder decoder("application/pdf", "", sink, budget, 0);
    quarl_agent_test::feed(decoder, pdf);
    EXPECT_EQ(sink.text, "Card 4111 1111 1111 1111\n");
}

}  // namespace
