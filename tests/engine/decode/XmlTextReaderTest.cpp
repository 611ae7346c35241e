// The XML text reader: the text a person sees, joined as Word, Excel,
// PowerPoint and OpenDocument show it, in any chunking; entities and CDATA;
// nothing fetched; what it refuses.
#include <gtest/gtest.h>

#include <string>

#include "engine/decode/DecodeBudget.h"
#include "engine/decode/XmlTextReader.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using quarl_agent::DecodeBudget;
using quarl_agent::DecodeLimits;
using quarl_agent::XmlTextReader;

struct Read {
    std::string text;
    std::vector<std::string> notes;
};

Read read(const std::string& xml, size_t chunk,
          XmlTextReader::Attributes attributes = XmlTextReader::Attributes::kSkip) {
    DecodeBudget budget{DecodeLimits()};
    quarl_agent_test::StringSink out;
    XmlTextReader reader("d.xml", out, budget, attributes);
    quarl_agent_test::feed(reader, xml, chunk);
    EXPECT_EQ(out.finishes, 1);
    return {out.text, budget.notes()};
}

TEST(XmlTextReaderTest, WritesTheTextAsItIsSeen) {
    struct Case {
        const char* name;
        std::string xml;
        std::string text;
    } cases[] = {
        {"Word runs join, paragraphs end with a line break",
         "<w:document><w:body><w:p><w:r><w:t>4111 1111</w:t></w:r><w:r><w:t "
         "xml:space=\"preserve\"> 1111 1111</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r>"
         "</w:p></w:body></w:document>",
         "4111 1111 1111 1111\nb\n"},
        {"a run that is one space keeps it", "<w:p><w:t>a</w:t><w:t> </w:t><w:t>b</w:t></w:p>",
         "a b\n"},
        {"layout between tags is dropped", "<a>\n  <p>x</p>\n  <p>y  z</p>\n</a>", "x\ny  z\n"},
        {"Word tabs and breaks", "<w:p><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t></w:p>",
         "a\tb\nc\n"},
        {"Excel cells are fields, rows lines",
         "<sheetData><row><c><v>1</v></c><c t=\"inlineStr\"><is><t>x y</t></is></c></row>"
         "<row><c><v>2</v></c></row></sheetData>",
         "1\tx y\t\n2\t\n"},
        {"Excel shared strings one a line",
         "<sst><si><t>a</t></si><si><r><t>b</t></r><r><t>c</t>"
         "</r></si></sst>",
         "a\nbc\n"},
        {"OpenDocument spans join, text:s is a space",
         "<office:text><text:p>SSN <text:span>078-05-</text:span>1120</text:p><text:h>T<text:s/>"
         "U</text:h></office:text>",
         "SSN 078-05-1120\nT U\n"},
        {"entities and CDATA", "<t>a &amp; &#x42;&#67; &lt;<![CDATA[<c> & d]]></t>",
         "a & BC <<c> & d"},
        {"internal entities expand", "<!DOCTYPE d [<!ENTITY e \"41 11\">]><d>&e;</d>", "41 11"},
        {"an external entity is never fetched",
         "<!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><d>a&x;b</d>", "ab"},
        {"UTF-16 by its byte order mark", std::string("\xff\xfe<\0a\0>\0h\0\xe9\0<\0/\0a\0>\0", 20),
         "h\xc3\xa9"},
        // expat tells the encoding from the first bytes it is given: one
        // byte alone would be taken for UTF-8.
        {"UTF-16 by its zero bytes", std::string("\r\0<\0a\0>\0h\0i\0<\0/\0a\0>\0", 20), "hi"},
    };
    for (const Case& c : cases) {
        for (size_t chunk : {0u, 1u, 5u}) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            const Read r = read(c.xml, chunk);
            EXPECT_EQ(r.text, c.text);
            EXPECT_TRUE(r.notes.empty());
        }
    }
}

TEST(XmlTextReaderTest, ReadsAttributeValuesOfAnXmlBodyOnly) {
    const std::string xml = "<pay card=\"4111 1111 1111 1111\" cvv=\"\"><n>Al</n></pay>";
    EXPECT_EQ(read(xml, 3, XmlTextReader::Attributes::kRead).text, "\n4111 1111 1111 1111\nAl");
    EXPECT_EQ(read(xml, 3).text, "Al");
}

TEST(XmlTextReaderTest, RefusesWhatItCannotReadWithANote) {
    std::string deep;
    for (int k = 0; k <= XmlTextReader::kMaxDepth; ++k) {
        deep += "<a>";
    }
    std::string laughs = "<!DOCTYPE l [<!ENTITY a \"" + std::string(100, 'a') + "\">";
    std::string previous = "a";
    for (char e = 'b'; e <= 'h'; ++e) {
        laughs += std::string("<!ENTITY ") + e + " \"";
        for (int k = 0; k < 10; ++k) {
            laughs += "&" + previous + ";";
        }
        laughs += "\">";
        previous = std::string(1, e);
    }
    laughs += "]><d>&h;</d>";
    struct Case {
        const char* name;
        std::string xml;
        std::string note;
    } cases[] = {
        {"billion laughs", laughs, "unreadable: d.xml: entity expansion over the cap, refused"},
        {"nested too deep", deep, "unreadable: d.xml: elements nested too deep"},
        {"a mismatched tag", "<a>x</b>", "unreadable: d.xml: not well-formed XML (mismatched tag)"},
        {"a document that breaks off", "<a><b>text",
         "unreadable: d.xml: not well-formed XML (no element found)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = read(c.xml, 4096);
        EXPECT_EQ(r.notes, std::vector<std::string>{c.note});
        EXPECT_LT(r.text.size(), 2u * 1024 * 1024);
    }
}

}  // namespace
