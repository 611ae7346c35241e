// Documents inside request bodies: the sniffer that picks a reader by
// content, archives (zip and its variants, tar, 7z, compressed streams,
// archives in archives), Office Open XML and OpenDocument text, entry names
// and properties in their own scopes, container paths in decisions, what
// cannot be read, and the bombs that the request's budget stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/PolicyEngine.h"
#include "engine/RequestScan.h"
#include "engine/decode/ContentSniffer.h"
#include "engine/policy/DecisionFormatter.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/support/TestDocuments.h"
#include "tests/engine/support/ZipBuilder.h"

namespace {

using quarl_agent::Action;
using quarl_agent::ContentKind;
using quarl_agent::ContentSniffer;
using quarl_agent::Decision;
using quarl_agent::MediaType;
using quarl_agent::PolicyEngine;
using quarl_agent::ScanRequest;
using quarl_agent_test::ArchiveFilter;
using quarl_agent_test::ArchiveFormat;
using quarl_agent_test::ZipBuilder;
namespace docs = quarl_agent_test;
using docs::defaultEngine;

const char kCard[] = "4111 1111 1111 1111";
const char kSecretLine[] = "key AKIAIOSFODNN7EXAMPLE here\n";

std::string multipartUpload(const std::string& fileName, const std::string& type,
                            const std::string& bytes) {
    std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName + "\"\r\n";
    if (!type.empty()) {
        body += "Content-Type: " + type + "\r\n";
    }
    body += "\r\n" + bytes + "\r\n--XyZ--\r\n";
    return "POST /upload HTTP/1.1\r\nHost: files.example\r\n"
           "Content-Type: multipart/form-data; boundary=XyZ\r\n\r\n" +
           body;
}

Decision scan(const PolicyEngine& engine, const std::string& content, size_t chunk = 0,
              ScanRequest request = {}) {
    return docs::scanContent(engine, content, std::move(request), chunk);
}

Decision scanBody(const PolicyEngine& engine, const std::string& body, const std::string& type,
                  const std::string& url = "https://files.example/upload") {
    ScanRequest request;
    request.input = ScanRequest::Input::kBody;
    request.method = "PUT";
    request.url = url;
    request.contentType = type;
    return scan(engine, body, 0, request);
}

std::vector<std::string> ruleIds(const Decision& d) {
    std::vector<std::string> ids;
    for (const auto& r : d.rules) {
        ids.push_back(r.id);
    }
    return ids;
}

std::string firstPath(const Decision& d) {
    return d.rules.empty() || d.rules[0].matches.empty() ? "" : d.rules[0].matches[0].path;
}

std::string zipOf(const docs::Files& files, ZipBuilder::Entry options = {}) {
    ZipBuilder zip;
    for (const auto& [name, content] : files) {
        zip.add(name, content, options);
    }
    return zip.finish();
}

// Letters that deflate hardly compresses.
std::string noise(size_t size) {
    std::string s(size, 'a');
    uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>('a' + (x >> 16) % 26);
    }
    return s;
}

TEST(ContentSnifferTest, MagicBytesDecideThenTheTypeThenTheName) {
    const std::string tarHead =
        docs::archive(ArchiveFormat::kTar, ArchiveFilter::kNone, {{"a.txt", "x"}})
            .substr(0, ContentSniffer::kSniffBytes);
    struct Case {
        std::string head;
        const char* type;
        const char* name;
        ContentKind kind;
    } cases[] = {
        {"PK\x03\x04rest", "text/plain", "notes.txt", ContentKind::kZip},
        {"PK\x03\x04rest", "application/json", "", ContentKind::kZip},
        {"\x1f\x8b\x08\x00", "text/csv", "file.csv.gz", ContentKind::kGzip},
        {"BZh91AY&SY", "", "", ContentKind::kBzip2},
        {std::string("\xfd"
                     "7zXZ\0\0",
                     7),
         "", "", ContentKind::kXz},
        {"7z\xbc\xaf\x27\x1c\x00\x04", "", "", ContentKind::kSevenZip},
        {tarHead, "application/octet-stream", "", ContentKind::kTar},
        {"%PDF-1.7\n", "application/octet-stream", "", ContentKind::kPdf},
        {"\xff\xfeh\0i\0", "text/plain", "", ContentKind::kUtf16},
        {"<?xml version=\"1.0\"?><a/>", "", "", ContentKind::kXml},
        {"  <w:document>", "", "word/document.xml", ContentKind::kXml},
        {"{\"a\":1}", "application/json", "", ContentKind::kJson},
        {"a=1&b=2", "application/x-www-form-urlencoded", "", ContentKind::kForm},
        {"--b\r\n", "multipart/form-data; boundary=b", "", ContentKind::kMultipart},
        // a multipart body's preamble is not what its magic bytes say
        {"PK\x03\x04\r\n--b\r\n", "multipart/form-data; boundary=b", "", ContentKind::kMultipart},
        {"\xff\xfe\r\n--b\r\n", "multipart/mixed; boundary=b", "", ContentKind::kMultipart},
        {"<p>hi</p>", "text/html", "", ContentKind::kHtml},
        // near misses: hints alone never make plain bytes a document
        {"PK is not a zip", "application/zip", "a.zip", ContentKind::kRaw},
        {"BZh9 is text", "", "", ContentKind::kRaw},
        {"plain text", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
         "report.docx", ContentKind::kRaw},
        {"not <markup>", "", "notes.xml", ContentKind::kRaw},
        {"multipart without a boundary", "multipart/form-data", "", ContentKind::kRaw},
        {"", "", "", ContentKind::kRaw},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContentSniffer::sniff(c.head, MediaType::parse(c.type), c.name), c.kind)
            << c.type << " " << c.name << " " << c.head.substr(0, 8);
    }
}

TEST(DocumentReaderTest, FindsWhatAPersonSeesInDocumentsAndArchives) {
    const std::string csvGz =
        docs::compress("name,card\nAl," + std::string(kCard) + "\n", docs::kGzipBits);
    struct Case {
        const char* name;
        std::string fileName;
        std::string bytes;
        std::vector<std::string> rules;
        std::string path;  // of the first match
    } cases[] = {
        {"a card split across Word runs",
         "report.docx",
         docs::docx({{"Card: ", "4111 1111", " 1111 1111", " thanks"}}),
         {"payment-cards"},
         "report.docx/word/document.xml"},
        {"a number in an Excel cell",
         "q3.xlsx",
         docs::xlsx({{"s:Name", "s:Card"}, {"i:Al", "n:4111111111111111", "n:42"}}),
         {"payment-cards"},
         "q3.xlsx/xl/worksheets/sheet1.xml"},
        {"an IBAN in Excel's shared strings",
         "q3.xlsx",
         docs::xlsx({{"s:GB82 WEST 1234 5698 7654 32", "n:1"}}),
         {"bank-accounts"},
         "q3.xlsx/xl/sharedStrings.xml"},
        {"a key in PowerPoint's notes",
         "deck.pptx",
         docs::pptx("Roadmap", kSecretLine),
         {"aws-access-keys"},
         "deck.pptx/ppt/notesSlides/notesSlide1.xml"},
        {"an SSN split across OpenDocument spans",
         "memo.odt",
         docs::odt({{"SSN ", "078-05-", "1120"}}),
         {"us-ssn"},
         "memo.odt/content.xml"},
        {"a secret in a zip in a zip",
         "outer.zip",
         zipOf({{"readme.txt", "nothing"}, {"inner.zip", zipOf({{"keys.txt", kSecretLine}})}}),
         {"aws-access-keys"},
         "outer.zip/inner.zip/keys.txt"},
        {"a secret in a tar",
         "backup.tar",
         docs::archive(ArchiveFormat::kTar, ArchiveFilter::kNone, {{"etc/keys.txt", kSecretLine}}),
         {"aws-access-keys"},
         "backup.tar/etc/keys.txt"},
        {"a secret in a tar.gz",
         "backup.tgz",
         docs::archive(ArchiveFormat::kTar, ArchiveFilter::kGzip, {{"keys.txt", kSecretLine}}),
         {"aws-access-keys"},
         "backup.tgz/keys.txt"},
        {"a secret in a 7z",
         "backup.7z",
         docs::archive(ArchiveFormat::kSevenZip, ArchiveFilter::kNone,
                       {{"a.txt", "hello"}, {"keys.txt", kSecretLine}}),
         {"aws-access-keys"},
         "backup.7z/keys.txt"},
        {"a card in a bzip2 stream",
         "cards.txt.bz2",
         docs::archive(ArchiveFormat::kRaw, ArchiveFilter::kBzip2, {{"data", kCard}}),
         {"payment-cards"},
         "cards.txt.bz2"},
        {"a card in an xz stream",
         "cards.txt.xz",
         docs::archive(ArchiveFormat::kRaw, ArchiveFilter::kXz, {{"data", kCard}}),
         {"payment-cards"},
         "cards.txt.xz"},
        {"a gzip CSV inside a zip",
         "export.zip",
         zipOf({{"file.csv.gz", csvGz}}),
         {"payment-cards"},
         "export.zip/file.csv.gz"},
        {"a docx inside a zip",
         "all.zip",
         zipOf({{"r.docx", docs::docx({{kCard}})}}),
         {"payment-cards"},
         "all.zip/r.docx/word/document.xml"},
        {"stored entries with data descriptors",
         "dd.zip",
         zipOf({{"a.txt", "hello"}, {"k.txt", kSecretLine}},
               {ZipBuilder::Method::kStored, true, false, false, 0}),
         {"aws-access-keys"},
         "dd.zip/k.txt"},
        {"deflated entries with data descriptors",
         "dd.zip",
         zipOf({{"a.txt", "hello"}, {"k.txt", kSecretLine}},
               {ZipBuilder::Method::kDeflate, true, false, false, 0}),
         {"aws-access-keys"},
         "dd.zip/k.txt"},
        {"zip64 entries",
         "big.zip",
         zipOf({{"a.txt", "hello"}, {"k.txt", kSecretLine}},
               {ZipBuilder::Method::kDeflate, false, true, false, 0}),
         {"aws-access-keys"},
         "big.zip/k.txt"},
        // near misses that stay clean
        {"a card in an XML body's attribute",
         "order.xml",
         "<?xml version=\"1.0\"?><order card=\"4111 1111 1111 1111\"/>",
         {"payment-cards"},
         ""},
        {"a Luhn-invalid number split across runs",
         "report.docx",
         docs::docx({{"4111 1111", " 1111 1112"}}),
         {},
         ""},
        {"a card's halves in two Excel cells",
         "q3.xlsx",
         docs::xlsx({{"n:41111111", "n:11111111"}}),
         {},
         ""},
        {"the digits of a card only as the deflated bytes",
         "plain.zip",
         zipOf({{"a.txt", std::string(2000, '7')}}),
         {},
         ""},
        {"an Office document without secrets",
         "report.docx",
         docs::docx({{"Quarterly figures"}, {"all good"}}, "Al Smith"),
         {},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // As a multipart file part that claims to be text, and in small chunks.
        const Decision d =
            scan(*defaultEngine(), multipartUpload(c.fileName, "text/plain", c.bytes), 333);
        EXPECT_EQ(ruleIds(d), c.rules);
        EXPECT_EQ(firstPath(d), c.path);
        EXPECT_TRUE(d.notes.empty()) << d.notes[0];
        EXPECT_EQ(d.verdict, c.rules.empty() ? Action::kAllow : Action::kBlock);
    }
}

TEST(DocumentReaderTest, ReadsARawUploadNamedByItsUrlAndPlacesTheMatchInItsEntry) {
    const std::string bytes = docs::docx({{"first"}, {"Card: ", "4111 1111", " 1111 1111"}});
    const Decision d = scanBody(*defaultEngine(), bytes, "application/octet-stream",
                                "https://files.example/dav/report.docx?v=2");
    ASSERT_EQ(ruleIds(d), std::vector<std::string>{"payment-cards"});
    const auto& m = d.rules[0].matches.at(0);
    EXPECT_EQ(m.scope, "body");
    EXPECT_EQ(m.path, "report.docx/word/document.xml");
    // In the entry's decoded text: "first\nCard: 4111 ...".
    EXPECT_EQ(m.offset, 12u);
    const std::string line = quarl_agent::DecisionFormatter::jsonLine(d);
    EXPECT_NE(line.find("\"path\":\"report.docx/word/document.xml\",\"offset\":12"),
              std::string::npos)
        << line;
    EXPECT_EQ(line.find("4111 1111 1111 1111"), std::string::npos) << line;
}

TEST(DocumentReaderTest, EveryChunkingReadsTheSame) {
    const std::string upload =
        multipartUpload("outer.zip", "application/zip",
                        zipOf({{"inner.zip", zipOf({{"r.docx", docs::docx({{"x ", kCard}})}})}}));
    for (size_t chunk : {1u, 7u, 4096u, 0u}) {
        SCOPED_TRACE(chunk);
        const Decision d = scan(*defaultEngine(), upload, chunk);
        EXPECT_EQ(ruleIds(d), std::vector<std::string>{"payment-cards"});
        EXPECT_EQ(firstPath(d), "outer.zip/inner.zip/r.docx/word/document.xml");
        EXPECT_EQ(d.rules.at(0).matches.at(0).offset, 2u);
    }
}

// Styles, themes, settings and relationships hold their data in attributes,
// which a part's reading skips: they are not read at all. Names near them
// are read.
TEST(DocumentReaderTest, SkipsOfficePartsThatHoldNoTextAPersonSees) {
    const std::string part = std::string("<?xml version=\"1.0\"?><x>") + kCard + "</x>";
    const std::vector<std::string> skipped = {
        "[Content_Types].xml", "_rels/.rels",           "word/_rels/document.xml.rels",
        "word/styles.xml",     "word/theme/theme1.xml", "word/settings.xml",
        "word/fontTable.xml",  "word/webSettings.xml",  "xl/styles.xml",
        "xl/theme/theme1.xml", "xl/calcChain.xml",      "ppt/theme/theme2.xml",
        "ppt/presProps.xml",   "ppt/tableStyles.xml",
    };
    const std::vector<std::string> read = {
        "word/document.xml", "xl/sharedStrings.xml", "ppt/slides/slide1.xml",
        "styles.xml",  // OpenDocument's, with its headers and footers
        "settings.xml",      "word/stylesheet.xml",  "custom/styles.xml",
        "theme/theme1.xml",  "word/comments.xml",
    };
    ZipBuilder zip;
    for (const auto* names : {&skipped, &read}) {
        for (const std::string& name : *names) {
            zip.add(name, part);
        }
    }
    const Decision d = scan(*defaultEngine(), multipartUpload("r.docx", "", zip.finish()));
    std::vector<std::string> found;
    for (const auto& rule : d.rules) {
        for (const auto& m : rule.matches) {
            found.push_back(m.path);
        }
    }
    std::vector<std::string> expected;
    for (const std::string& name : read) {
        expected.push_back("r.docx/" + name);
    }
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(d.notes.empty());
}

TEST(DocumentReaderTest, ScansEntryNamesAndPropertiesInScopesOfTheirOwn) {
    const auto engine = PolicyEngine::load(R"(
[[rules]]
id = "payroll-files"
detector = "keywords"
words = ["payroll"]
scopes = ["filename"]
action = "block"
[[rules]]
id = "authors"
detector = "email"
scopes = ["properties"]
action = "report"
[[rules]]
id = "body-emails"
detector = "email"
scopes = ["body"]
action = "report"
)",
                                           "p.toml");
    const std::string named = zipOf({{"hr/payroll-2026.csv", "a,b\n"}});
    Decision d = scan(*engine, multipartUpload("export.zip", "", named));
    ASSERT_EQ(ruleIds(d), std::vector<std::string>{"payroll-files"});
    EXPECT_EQ(d.rules[0].matches.at(0).scope, "filename");
    EXPECT_EQ(d.rules[0].matches[0].path, "export.zip/hr/payroll-2026.csv");

    // The author's address is a property, not body text.
    d = scan(*engine, multipartUpload("r.docx", "", docs::docx({{"hello"}}, "al@corp.example")));
    ASSERT_EQ(ruleIds(d), std::vector<std::string>{"authors"});
    EXPECT_EQ(d.rules[0].matches.at(0).scope, "properties");
    EXPECT_EQ(d.rules[0].matches[0].path, "r.docx/docProps/core.xml");
    d = scan(*engine, multipartUpload("m.odt", "", docs::odt({{"hello"}}, "al@corp.example")));
    EXPECT_EQ(ruleIds(d), std::vector<std::string>{"authors"});
    EXPECT_EQ(firstPath(d), "m.odt/meta.xml");
    // The part's own file name is a file name too.
    d = scan(*engine, multipartUpload("payroll.txt", "", "x"));
    EXPECT_EQ(ruleIds(d), std::vector<std::string>{"payroll-files"});
}

TEST(DocumentReaderTest, ANameHoldingASecretIsRedactedInPathsAndNotes) {
    const std::string named = zipOf({{"keys AKIAIOSFODNN7EXAMPLE.txt", kSecretLine}},
                                    {ZipBuilder::Method::kStored, false, false, true, 0});
    const Decision d = scan(*defaultEngine(), multipartUpload("a.zip", "", named));
    ASSERT_EQ(d.notes.size(), 1u);
    EXPECT_EQ(d.notes[0], "unreadable: a.zip/[redacted]: encrypted");
    EXPECT_EQ(quarl_agent::DecisionFormatter::jsonLine(d).find("AKIAIOSFODNN7EXAMPLE"),
              std::string::npos);
}

TEST(DocumentReaderTest, NotesWhatCannotBeReadAndActsOnUnreadable) {
    const std::string encrypted =
        zipOf({{"a.txt", "hello"}, {"secret.txt", kSecretLine}, {"b.txt", kSecretLine}},
              {ZipBuilder::Method::kStored, false, false, true, 0});
    ZipBuilder odd;
    odd.add("weird.bin", "data", {ZipBuilder::Method::kStored, false, false, false, 97});
    odd.add("k.txt", kSecretLine);
    struct Case {
        const char* name;
        std::string bytes;
        std::string note;
        std::vector<std::string> rules;
    } cases[] = {
        {"an encrypted zip", encrypted, "unreadable: x.zip/a.txt: encrypted", {}},
        {"an unsupported method, then a readable entry",
         odd.finish(),
         "unreadable: x.zip/weird.bin: Unsupported ZIP compression method (97: ",
         {"aws-access-keys"}},
        {"a zip that breaks off",
         zipOf({{"k.txt", noise(5000)}}).substr(0, 2000),
         "unreadable: x.zip/k.txt: ",
         {}},
        {"XML that is not well formed",
         zipOf({{"word/document.xml", "<?xml version=\"1.0\"?><w:p>a</w:q>"}}),
         "unreadable: x.zip/word/document.xml: not well-formed XML (mismatched tag)",
         {}},
    };
    const auto engine = [](const std::string& unreadable) {
        return PolicyEngine::load("[limits]\nunreadable = \"" + unreadable +
                                      "\"\n[[rules]]\nid = \"aws-access-keys\"\n"
                                      "detector = \"aws-key\"\naction = \"block\"\n",
                                  "u.toml");
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string upload = multipartUpload("x.zip", "", c.bytes);
        const Decision d = scan(*engine("report"), upload);
        ASSERT_FALSE(d.notes.empty());
        EXPECT_EQ(d.notes[0].substr(0, c.note.size()), c.note);
        EXPECT_EQ(ruleIds(d), c.rules);
        EXPECT_EQ(d.verdict, c.rules.empty() ? Action::kReport : Action::kBlock);
        if (c.rules.empty()) {
            EXPECT_EQ(d.reason, Decision::Reason::kUnreadable);
            EXPECT_EQ(scan(*engine("block"), upload).verdict, Action::kBlock);
            EXPECT_EQ(scan(*engine("allow"), upload).verdict, Action::kAllow);
        }
    }
}

TEST(DocumentReaderTest, StopsEachKindOfBombAtTheBudget) {
    const auto engine = PolicyEngine::load(R"(
[limits]
max_inflated_bytes = 1048576
max_nesting = 6
max_entries = 100
[[rules]]
id = "aws"
detector = "aws-key"
action = "block"
)",
                                           "bomb.toml");
    std::string nest = kSecretLine;
    std::string name = "k.txt";
    for (int level = 0; level < 10; ++level) {
        nest = zipOf({{name, nest}});
        name = "n" + std::to_string(level) + ".zip";
    }
    ZipBuilder many;
    for (int k = 0; k < 150; ++k) {
        many.add("e" + std::to_string(k) + ".txt", "x");
    }
    // One kernel that inflates to 512 KiB, named 1000 times by the central
    // directory: read forward, it is read once.
    ZipBuilder overlap;
    overlap.add("kernel.txt", std::string(512 * 1024, 'z'));
    overlap.repeatLastInDirectory(1000);
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a "
        "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
        "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e "
        "\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g "
        "\"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
        "]><w:document><w:p>&g;</w:p></w:document>";
    struct Case {
        const char* name;
        std::string bytes;
        std::string note;
        uint64_t maxBodyBytes;
    } cases[] = {
        {"a high ratio entry", zipOf({{"zeros.txt", std::string(8u << 20, '\0')}}),
         "limit: decoded size, in b.zip/zeros.txt", 1u << 20},
        {"a deep nest", nest, "limit: nesting", 4096},
        {"too many entries", many.finish(), "limit: archive entries", 4096},
        {"overlapping entries", overlap.finish(), "", 512 * 1024},
        {"billion laughs", zipOf({{"word/document.xml", laughs}}),
         "unreadable: b.zip/word/document.xml: entity expansion over the cap, refused", 1u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decision d = scan(*engine, multipartUpload("b.zip", "", c.bytes), 65536);
        if (c.note.empty()) {
            EXPECT_TRUE(d.notes.empty());
        } else {
            ASSERT_FALSE(d.notes.empty());
            EXPECT_EQ(d.notes[0], c.note);
            EXPECT_EQ(d.verdict, Action::kReport);
        }
        EXPECT_LE(d.bodyBytes, c.maxBodyBytes + 4096);
    }
}

}  // namespace
