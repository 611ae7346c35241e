// Whole requests through the engine: HTTP-DATA content as the component
// writes it and bare bodies, against the default policy and small policies
// of their own; decisions, their JSON lines, and chunking.
#include <gtest/gtest.h>

#include <string>

#include "engine/PolicyEngine.h"
#include "engine/RequestScan.h"
#include "engine/policy/DecisionFormatter.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/decode/PdfBuilder.h"

namespace {

using quarl_agent::Action;
using quarl_agent::Decision;
using quarl_agent::DecisionFormatter;
using quarl_agent::PolicyEngine;
using quarl_agent::ScanRequest;

std::shared_ptr<const PolicyEngine> defaultEngine() {
    static const auto engine =
        PolicyEngine::load(quarl_agent_test::kDefaultPolicyText, "default.toml");
    return engine;
}

Decision scan(const PolicyEngine& engine, const std::string& content, ScanRequest request = {},
              size_t chunk = 0) {
    return quarl_agent_test::scanContent(engine, content, std::move(request), chunk);
}

std::string formPost(const std::string& body) {
    return "POST /checkout HTTP/1.1\r\nHost: shop.example\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n\r\n" +
           body;
}

std::vector<std::string> ruleIds(const Decision& d) {
    std::vector<std::string> ids;
    for (const auto& r : d.rules) {
        ids.push_back(r.id);
    }
    return ids;
}

TEST(RequestScanTest, DefaultPolicyDecidesTheTypicalRequests) {
    const auto engine = defaultEngine();
    struct Case {
        const char* name;
        std::string content;
        Action verdict;
        std::vector<std::string> rules;
    } cases[] = {
        {"form with a card",
         formPost("name=Al&card=4111+1111+1111+1111&cvv=123"),
         Action::kBlock,
         {"payment-cards"}},
        {"form with a Luhn-invalid number",
         formPost("name=Al&card=4111+1111+1111+1112"),
         Action::kAllow,
         {}},
        {"JSON with an AWS key",
         "POST /api HTTP/1.1\r\nHost: api.example\r\nContent-Type: application/json\r\n\r\n"
         "{\"id\":\"AKIAIOSFODNN7EXAMPLE\",\"region\":\"eu-west-1\"}",
         Action::kBlock,
         {"aws-access-keys"}},
        {"GET",
         "GET /search?q=hello HTTP/1.1\r\nHost: www.example\r\nAccept: */*\r\n",
         Action::kAllow,
         {}},
        {"e-mail only",
         formPost("contact=alice%40example.com"),
         Action::kReport,
         {"email-addresses"}},
        {"IBAN and SSN",
         formPost("iban=DE89370400440532013000&ssn=123-45-6789"),
         Action::kBlock,
         {"bank-accounts", "us-ssn"}},
        {"stream headers, no empty line",
         "POST /f HTTP/1.1\r\nHost: h.example\r\nContent-Type: "
         "application/x-www-form-urlencoded\r\n"
         "Content-Length: 24\r\n\r\ncard=4111111111111111&x=",
         Action::kBlock,
         {"payment-cards"}},
    };
    for (const Case& c : cases) {
        const Decision d = scan(*engine, c.content);
        EXPECT_EQ(d.verdict, c.verdict) << c.name;
        EXPECT_EQ(ruleIds(d), c.rules) << c.name;
    }
}

TEST(RequestScanTest, ReportsOffsetsInTheDecodedBodyAndRedactedPreviews) {
    const Decision d = scan(*defaultEngine(), formPost("name=Al&card=4111+1111+1111+1111"));
    EXPECT_EQ(d.method, "POST");
    EXPECT_EQ(d.url, "https://shop.example/checkout");
    ASSERT_EQ(d.rules.size(), 1u);
    ASSERT_EQ(d.rules[0].matches.size(), 1u);
    const auto& m = d.rules[0].matches[0];
    EXPECT_EQ(m.scope, "body");
    EXPECT_EQ(m.offset, 13u);  // "name=Al\ncard=" decoded
    EXPECT_EQ(m.length, 19u);
    EXPECT_EQ(m.preview, "****1111");
    EXPECT_EQ(DecisionFormatter::jsonLine(d),
              "{\"time\":\"2026-12-24T00:00:00.123Z\",\"url\":\"https://shop.example/checkout\","
              "\"method\":\"POST\",\"session\":\"S1\",\"requestID\":7,\"verdict\":\"block\","
              "\"reason\":\"rules\",\"rules\":[{\"id\":\"payment-cards\",\"detector\":\"card\","
              "\"action\":\"block\",\"count\":1,\"matches\":[{\"scope\":\"body\",\"offset\":13,"
              "\"length\":19,\"preview\":\"****1111\"}]}],\"notes\":[],\"bodyBytes\":32}\n");
}

TEST(RequestScanTest, NoDecisionLineHoldsASecretInTheClear) {
    const std::string secrets[] = {"4111111111111111",     "DE89370400440532013000", "123-45-6789",
                                   "AKIAIOSFODNN7EXAMPLE", "IOSFODNN7EXAMPLE",       "alice"};
    const std::string body =
        "a=4111111111111111&b=DE89370400440532013000&c=123-45-6789&"
        "d=AKIAIOSFODNN7EXAMPLE&e=alice%40example.com";
    ScanRequest request;
    request.url = "https://shop.example/pay?card=4111111111111111&to=alice@example.com";
    const Decision d = scan(*defaultEngine(), formPost(body), request);
    EXPECT_EQ(d.verdict, Action::kBlock);
    EXPECT_EQ(d.url, "https://shop.example/[redacted]");
    const std::string line = DecisionFormatter::jsonLine(d);
    for (const std::string& s : secrets) {
        EXPECT_EQ(line.find(s), std::string::npos) << s << " in " << line;
    }
}

TEST(RequestScanTest, NamesFromTheRequestThatAreNotScannedAreShownOnlyWhenPlain) {
    // The method, header names and encoding names are written, not scanned:
    // one that does not read as a name is redacted.
    const std::string jwt = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxIn0.c2ln";
    const auto engine = PolicyEngine::load(
        "[[rules]]\nid = \"t\"\ndetector = \"jwt\"\nscopes = [\"headers\"]\naction = \"report\"\n"
        "[[rules]]\nid = \"c\"\ndetector = \"card\"\naction = \"block\"\n",
        "p.toml");
    const Decision plain = scan(*engine, "PUT / HTTP/1.1\r\nX-Token: " + jwt + "\r\n");
    EXPECT_EQ(plain.method, "PUT");
    ASSERT_EQ(plain.rules.size(), 1u);
    EXPECT_EQ(plain.rules[0].matches[0].scope, "header:X-Token");
    const Decision odd = scan(*engine, "4111111111111111 / HTTP/1.1\r\n5555555555554444: " + jwt +
                                           "\r\nContent-Encoding: 6011111111111117\r\n\r\nx");
    EXPECT_EQ(odd.method, "[redacted]");
    ASSERT_EQ(odd.rules.size(), 1u);
    EXPECT_EQ(odd.rules[0].matches[0].scope, "header:[redacted]");
    EXPECT_EQ(odd.notes,
              std::vector<std::string>{"content-encoding [redacted]: not decodable, scanned raw"});
}

TEST(RequestScanTest, FindsASecretSplitAcrossEveryChunkBoundary) {
    const std::string content = formPost(
        std::string(300, 'x') + "&card=4111-1111-1111-1111&k=" + "AKIAIOSFODNN7EXAMPLE&end=1");
    const Decision whole = scan(*defaultEngine(), content);
    ASSERT_EQ(ruleIds(whole), (std::vector<std::string>{"payment-cards", "aws-access-keys"}));
    for (size_t chunk = 1; chunk <= 41; ++chunk) {
        const Decision d = scan(*defaultEngine(), content, {}, chunk);
        ASSERT_EQ(ruleIds(d), ruleIds(whole)) << "chunk " << chunk;
        EXPECT_EQ(d.rules[0].matches[0].offset, whole.rules[0].matches[0].offset);
        EXPECT_EQ(d.rules[1].matches[0].offset, whole.rules[1].matches[0].offset);
    }
}

TEST(RequestScanTest, StreamsALargeBodyAndFindsItsLastSecret) {
    // 8 MiB of text across many windows; the key is in the last line.
    std::string body;
    while (body.size() < (8u << 20)) {
        body += "lorem ipsum 2026-12-22 18:45:37 order 1703264737000 +1 415-555-2671\n";
    }
    const uint64_t at = body.size();
    body +=
        "-----BEGIN PRIVATE KEY-----\n" + std::string(128, 'Q') + "\n-----END PRIVATE KEY-----\n";
    ScanRequest request;
    request.input = ScanRequest::Input::kBody;
    request.contentType = "text/plain";
    const Decision d = scan(*defaultEngine(), body, request, 65536);
    ASSERT_EQ(ruleIds(d), std::vector<std::string>{"private-keys"});
    EXPECT_EQ(d.rules[0].matches[0].offset, at);
    EXPECT_EQ(d.rules[0].matches[0].preview, "-----BEGIN PRIVATE KEY-----****");
    EXPECT_EQ(d.bodyBytes, body.size());
}

TEST(RequestScanTest, DecodesGzipJsonAndMultipartBodies) {
    const std::string json = "{\"note\":\"ok\",\"card\":\"5555 5555 5555 4444\"}";
    const std::string gz = quarl_agent_test::compress(json, quarl_agent_test::kGzipBits);
    const Decision d1 =
        scan(*defaultEngine(),
             "POST /a HTTP/1.1\r\nHost: h.example\r\nContent-Type: application/json\r\n"
             "Content-Encoding: gzip\r\n\r\n" +
                 gz);
    EXPECT_EQ(ruleIds(d1), std::vector<std::string>{"payment-cards"});

    const std::string multipart =
        "POST /up HTTP/1.1\r\nHost: h.example\r\nContent-Type: multipart/form-data; "
        "boundary=b0\r\n\r\n"
        "--b0\r\nContent-Disposition: form-data; name=\"f\"; filename=\"k.pem\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n-----BEGIN RSA PRIVATE KEY-----\n" +
        std::string(100, 'A') + "\n-----END RSA PRIVATE KEY-----\n\r\n--b0--\r\n";
    const Decision d2 = scan(*defaultEngine(), multipart, {}, 13);
    EXPECT_EQ(ruleIds(d2), std::vector<std::string>{"private-keys"});
}

TEST(RequestScanTest, CapsABombAndActsOnTheLimit) {
    const std::string bomb =
        quarl_agent_test::compress(std::string(32u << 20, 'a'), quarl_agent_test::kGzipBits);
    const auto engine = PolicyEngine::load(R"(
[limits]
max_inflated_bytes = 1048576
on_limit = "block"
[[rules]]
id = "cards"
detector = "card"
action = "block"
)",
                                           "p.toml");
    ScanRequest request;
    request.input = ScanRequest::Input::kBody;
    request.contentEncoding = "gzip";
    const Decision d = scan(*engine, bomb, request, 4096);
    EXPECT_EQ(d.verdict, Action::kBlock);
    EXPECT_EQ(d.reason, Decision::Reason::kLimit);
    EXPECT_EQ(d.bodyBytes, 1u << 20);
    EXPECT_EQ(d.notes, std::vector<std::string>{"limit: decoded size"});
}

TEST(RequestScanTest, AppliesScopesCountsContextHostsAndPrecedence) {
    const auto engine = PolicyEngine::load(R"(
[hosts]
allow = ["trusted.example"]
deny = ["paste.example"]

[[rules]]
id = "token-in-auth"
detector = "jwt"
scopes = ["header:Authorization"]
action = "block"

[[rules]]
id = "two-cards"
detector = "card"
min_count = 2
action = "block"
except_hosts = ["pay.example"]

[[rules]]
id = "ssn-with-context"
detector = "ssn"
context = ["ssn", "social security"]
context_within = 20
action = "block"

[[rules]]
id = "codenames"
detector = "keywords"
words = ["Falcon", "project blue"]
action = "report"

[[rules]]
id = "release-ok"
detector = "keywords"
words = ["public-release"]
action = "allow"
)",
                                           "p.toml");
    const std::string jwt = "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxIn0.c2ln";
    const std::string two = "4111111111111111 5555555555554444";
    struct Case {
        const char* name;
        std::string url;
        std::string content;
        Action verdict;
        std::vector<std::string> rules;
        Decision::Reason reason = Decision::Reason::kRules;
    } cases[] = {
        {"JWT in Authorization",
         "",
         "GET / HTTP/1.1\r\nHost: a.example\r\nAuthorization: Bearer " + jwt + "\r\n",
         Action::kBlock,
         {"token-in-auth"}},
        {"JWT in another header",
         "",
         "GET / HTTP/1.1\r\nHost: a.example\r\nX-Token: " + jwt + "\r\n",
         Action::kAllow,
         {}},
        {"one card is not enough",
         "",
         "POST / HTTP/1.1\r\nHost: a.example\r\n\r\nx 4111111111111111",
         Action::kAllow,
         {}},
        {"two cards",
         "",
         "POST / HTTP/1.1\r\nHost: a.example\r\nA: b\r\n" + two,
         Action::kBlock,
         {"two-cards"}},
        {"two cards to an excepted host",
         "https://www.pay.example/x",
         "POST / HTTP/1.1\r\nA: b\r\n" + two,
         Action::kAllow,
         {}},
        {"SSN near its word",
         "",
         "POST / HTTP/1.1\r\nA: b\r\nmy SSN: 123-45-6789",
         Action::kBlock,
         {"ssn-with-context"}},
        {"SSN near the phrase",
         "",
         "POST / HTTP/1.1\r\nA: b\r\nSocial Security 123-45-6789",
         Action::kBlock,
         {"ssn-with-context"}},
        {"SSN without context",
         "",
         "POST / HTTP/1.1\r\nA: b\r\nref 123-45-6789 and more",
         Action::kAllow,
         {}},
        {"SSN with a word inside another",
         "",
         "POST / HTTP/1.1\r\nA: b\r\nxssnx 123-45-6789",
         Action::kAllow,
         {}},
        {"keywords, whole words only",
         "",
         "POST / HTTP/1.1\r\nA: b\r\nthe FALCON and Project  Blue, falconry",
         Action::kReport,
         {"codenames"}},
        {"allow rule wins",
         "",
         "POST / HTTP/1.1\r\nA: b\r\npublic-release " + two,
         Action::kAllow,
         {"two-cards", "release-ok"}},
        {"allowed host",
         "https://trusted.example/",
         "POST / HTTP/1.1\r\nA: b\r\n" + two,
         Action::kAllow,
         {},
         Decision::Reason::kHostAllowed},
        {"denied host",
         "https://x.paste.example/",
         "GET / HTTP/1.1\r\nA: b\r\n",
         Action::kBlock,
         {},
         Decision::Reason::kHostDenied},
        {"look-alike host is not denied",
         "https://badpaste.example/",
         "GET / HTTP/1.1\r\nA: b\r\n",
         Action::kAllow,
         {}},
    };
    for (const Case& c : cases) {
        ScanRequest request;
        request.url = c.url;
        const Decision d = scan(*engine, c.content, request);
        EXPECT_EQ(d.verdict, c.verdict) << c.name;
        EXPECT_EQ(ruleIds(d), c.rules) << c.name;
        EXPECT_EQ(d.reason, c.reason) << c.name;
    }
}

TEST(RequestScanTest, JudgesEachSourceByItsRulesWithWarnBetweenBlockAndReport) {
    using quarl_agent::ScanSource;
    const auto engine = PolicyEngine::load(R"(
[[rules]]
id = "cards-pasted"
detector = "card"
action = "block"
sources = ["paste"]

[[rules]]
id = "cards-elsewhere"
detector = "card"
action = "warn"
sources = ["web", "upload", "print"]

[[rules]]
id = "names"
detector = "keywords"
words = ["falcon"]
action = "report"
scopes = ["body", "filename"]
)",
                                           "p.toml");
    const std::string card = "4111111111111111";
    struct Case {
        const char* name;
        ScanSource source;
        std::string fileName;
        std::string body;
        Action verdict;
        std::vector<std::string> rules;
        std::string recordedName;
    } cases[] = {
        {"pasted card", ScanSource::kPaste, "", card, Action::kBlock, {"cards-pasted"}, ""},
        {"uploaded card", ScanSource::kUpload, "", card, Action::kWarn, {"cards-elsewhere"}, ""},
        {"web card warns", ScanSource::kWeb, "", card, Action::kWarn, {"cards-elsewhere"}, ""},
        {"downloaded card: no rule judges downloads",
         ScanSource::kDownload,
         "",
         card,
         Action::kAllow,
         {},
         ""},
        {"warn wins over report",
         ScanSource::kPrint,
         "",
         card + " falcon",
         Action::kWarn,
         {"cards-elsewhere", "names"},
         ""},
        {"word in the file name only",
         ScanSource::kUpload,
         "falcon.txt",
         "plain",
         Action::kReport,
         {"names"},
         "[redacted]"},
        {"card in the file name is kept out of the record",
         ScanSource::kDownload,
         card + " statement.pdf",
         "plain",
         Action::kAllow,
         {},
         "[redacted]"},
        {"plain file name as it is",
         ScanSource::kUpload,
         "notes.txt",
         "plain",
         Action::kAllow,
         {},
         "notes.txt"},
    };
    for (const Case& c : cases) {
        ScanRequest request;
        request.input = ScanRequest::Input::kBody;
        request.contentType = "text/plain";
        request.url = "https://a.example/";
        request.source = c.source;
        request.fileName = c.fileName;
        const Decision d = scan(*engine, c.body, request);
        EXPECT_EQ(d.verdict, c.verdict) << c.name;
        EXPECT_EQ(ruleIds(d), c.rules) << c.name;
        EXPECT_EQ(d.fileName, c.recordedName) << c.name;
        const std::string line = DecisionFormatter::jsonLine(d);
        EXPECT_EQ(line.find(card), std::string::npos) << c.name;
        if (!c.fileName.empty() && c.recordedName == "[redacted]") {
            EXPECT_EQ(line.find(c.fileName), std::string::npos) << c.name;
            for (const auto& r : d.rules) {
                for (const auto& m : r.matches) {
                    EXPECT_EQ(m.scope == "filename", r.id == "names" && c.body == "plain")
                        << c.name;
                }
            }
        }
    }
}

TEST(RequestScanTest, ARulesIgnoreValuesAreNotCountedInAnyLayoutButOthersAre) {
    // The documentation examples a team names as exceptions, written once
    // in any layout; every other value, and the same value for a rule that
    // does not name it, still counts. (The default policy names none: its
    // test above blocks the AWS example key.)
    const auto engine = PolicyEngine::load(R"(
[[rules]]
id = "cards"
detector = "card"
action = "block"
ignore = ["4111 1111 1111 1111"]

[[rules]]
id = "aws"
detector = "aws-key"
action = "block"
ignore = ["AKIAIOSFODNN7EXAMPLE"]

[[rules]]
id = "cards-reported"
detector = "card"
action = "report"
)",
                                           "p.toml");
    const struct {
        const char* body;
        std::vector<std::string> rules;
    } cases[] = {
        {"card=4111-1111-1111-1111", {"cards-reported"}},
        {"card=4111111111111111", {"cards-reported"}},
        {"card=5555555555554444", {"cards", "cards-reported"}},
        {"key=AKIAIOSFODNN7EXAMPLE", {}},
        {"key=AKIA2345672345672345", {"aws"}},
        {"4111111111111111 and AKIAIOSFODNN7EXAMPLE", {"cards-reported"}},
    };
    for (const auto& c : cases) {
        const Decision d = scan(*engine, formPost(c.body));
        EXPECT_EQ(ruleIds(d), c.rules) << c.body;
    }
}

TEST(RequestScanTest, FindsCardsInUploadedPdfAndUtf16DocumentsButNotTheirNearMisses) {
    // Multipart uploads of a compressed PDF and of a UTF-16 CSV, each with a
    // card, and the same documents with a number whose Luhn check fails.
    const auto upload = [](const std::string& name, const std::string& type,
                           const std::string& file) {
        return "POST /upload HTTP/1.1\r\nHost: files.example\r\n"
               "Content-Type: multipart/form-data; boundary=XyZ\r\n\r\n--XyZ\r\n"
               "Content-Disposition: form-data; name=\"f\"; filename=\"" +
               name + "\"\r\nContent-Type: " + type + "\r\n\r\n" + file + "\r\n--XyZ--\r\n";
    };
    const auto utf16le = [](const std::string& ascii) {
        return quarl_agent_test::utf16(ascii, false, true);
    };
    using quarl_agent_test::PdfBuilder;
    const struct {
        const char* name;
        std::string content;
        Action verdict;
    } cases[] = {
        {"pdf",
         upload(
             "a.pdf", "application/pdf",
             quarl_agent_test::simplePdf({"Card 4111 1111 1111 1111"}, PdfBuilder::Filter::kFlate)),
         Action::kBlock},
        {"pdf near miss",
         upload(
             "a.pdf", "application/pdf",
             quarl_agent_test::simplePdf({"Card 4111 1111 1111 1112"}, PdfBuilder::Filter::kFlate)),
         Action::kAllow},
        {"utf-16 csv", upload("a.csv", "text/csv", utf16le("Ada,4111111111111111,12/29\r\n")),
         Action::kBlock},
        {"utf-16 csv near miss",
         upload("a.csv", "text/csv", utf16le("Ada,4111111111111112,12/29\r\n")), Action::kAllow},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scan(*defaultEngine(), c.content).verdict, c.verdict) << c.name;
    }
}

TEST(RequestScanTest, CountsEachMatchByItsOwnContextAmongManyMatches) {
    // Many matches close together: each counts only with a context word
    // within 20 characters of itself, whatever the matches before it found.
    const auto engine = PolicyEngine::load(R"(
[[rules]]
id = "ssn"
detector = "ssn"
context = ["ssn"]
context_within = 20
action = "report"
)",
                                           "p.toml");
    std::string far;
    for (int k = 0; k < 15; ++k) {
        far += " x";
    }
    struct Case {
        std::string body;
        uint64_t count;
    } cases[] = {
        {"ssn: 123-45-6789" + far + " 123-45-6788 123-45-6787" + far + " 123-45-6786 ssn", 2},
        {"ssn 123-45-6789 123-45-6788 123-45-6787 123-45-6786", 2},  // the first two are within 20
        {"xssn 123-45-6789 123-45-6788 ssnx", 0},                    // no whole word
        {"123-45-6789 123-45-6788 123-45-6787" + far + " ssn", 0},
    };
    for (const Case& c : cases) {
        for (size_t chunk : {size_t{0}, size_t{1}, size_t{7}}) {
            ScanRequest request;
            request.input = ScanRequest::Input::kBody;
            const Decision d = scan(*engine, c.body, request, chunk);
            const uint64_t count = d.rules.empty() ? 0 : d.rules[0].count;
            EXPECT_EQ(count, c.count) << c.body << " chunk " << chunk;
        }
    }
}

TEST(RequestScanTest, KeywordMatchesShowThePolicysWordAndCountEachOccurrence) {
    const auto engine = PolicyEngine::load(
        "[[rules]]\nid = \"k\"\ndetector = \"keywords\"\nwords = [\"Falcon\"]\naction = "
        "\"report\"\n",
        "p.toml");
    ScanRequest request;
    request.input = ScanRequest::Input::kBody;
    const Decision d = scan(*engine, "falcon FALCON falcons", request);
    ASSERT_EQ(d.rules.size(), 1u);
    EXPECT_EQ(d.rules[0].count, 2u);
    ASSERT_EQ(d.rules[0].matches.size(), 2u);
    EXPECT_EQ(d.rules[0].matches[1].offset, 7u);
    EXPECT_EQ(d.rules[0].matches[1].preview, "Falcon");
}

TEST(DecisionFormatterTest, WritesTimesInUtc) {
    EXPECT_EQ(DecisionFormatter::isoTime(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(DecisionFormatter::isoTime(951782400999), "2000-02-29T00:00:00.999Z");
    EXPECT_EQ(DecisionFormatter::isoTime(-1), "1969-12-31T23:59:59.999Z");
}

}  // namespace

// Each body window's buffer is the engine's from one scan to the next (one
// buffer kept, taken again by the next scan), and what a scan left in it is
// never read by the next: a card at the end of a long body, then shorter
// bodies without one, then the card again.
TEST(RequestScanTest, TheBodyWindowsBufferIsKeptAcrossScansAndCarriesNothingOver) {
    const auto engine = PolicyEngine::load(quarl_agent_test::kDefaultPolicyText, "default.toml");
    const std::string filler(300 * 1024, 'a');
    const std::string card = "&card=4111+1111+1111+1111";
    struct Step {
        std::string body;
        std::vector<std::string> rules;
    };
    const Step steps[] = {
        {"x=" + filler + card, {"payment-cards"}},
        {"x=" + filler.substr(0, 200 * 1024), {}},
        {"x=" + filler.substr(0, 64), {}},
        {"x=" + filler + card, {"payment-cards"}},
    };
    for (size_t k = 0; k < std::size(steps); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(ruleIds(scan(*engine, formPost(steps[k].body), {}, 4096)), steps[k].rules);
        EXPECT_EQ(engine->windowBuffers().keptForTesting(), 1u);
    }
}
