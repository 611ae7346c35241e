// The agent's policy-engine scanner and its commands for policy authors: the
// default policy's verdicts on contents as the browser writes them, read in
// chunks; the decision line; a policy file reloaded when it changes, a bad
// one refused with the old one in force; --check and --scan.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "agent/AgentErrorCodes.h"
#include "agent/ContentScanner.h"
#include "agent/EngineScanner.h"
#include "agent/FixedVerdictScanner.h"
#include "agent/PolicyCommands.h"
#include "util/Utf8Text.h"

namespace {

using quarl_agent::BrowserScanRequest;
using quarl_agent::ContentSource;
using quarl_agent::EngineScanner;
using quarl_agent::PolicyCommands;
using quarl_agent::ScanDecision;

// A content read `step` bytes at a time; fails after `failAfter` bytes.
class StringSource : public ContentSource {
  public:
    StringSource(std::string text, size_t step, size_t failAfter = SIZE_MAX)
        : text_(std::move(text)), step_(step), failAfter_(failAfter) {}
    bool read(uint8_t* buffer, size_t capacity, size_t& got) override {
        if (at_ >= failAfter_) {
            return false;
        }
        got = std::min({capacity, step_, text_.size() - at_});
        std::memcpy(buffer, text_.data() + at_, got);
        at_ += got;
        return true;
    }

  private:
    std::string text_;
    size_t step_;
    size_t failAfter_;
    size_t at_ = 0;
};

BrowserScanRequest request(const wchar_t* url) {
    BrowserScanRequest r;
    r.url = url;
    r.sessionID = L"S-1";
    r.requestID = 7;
    r.contentName = L"HTTP-DATA";
    r.isComplete = true;
    return r;
}

std::string post(const std::string& contentType, const std::string& body) {
    return "POST /pay HTTP/1.1\r\nHost: shop.test\r\nContent-Type: " + contentType + "\r\n\r\n" +
           body;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A folder of its own under the temporary folder, removed at the end.
class TempFolder {
  public:
    TempFolder() {
        path_ = std::filesystem::temp_directory_path() /
                ("engine-scanner-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::wstring write(const char* name, const std::string& text) const {
        const std::filesystem::path file = path_ / name;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        return file.wstring();
    }

  private:
    std::filesystem::path path_;
};

const std::string kCard = "4111 1111 1111 1111";
const std::string kAwsKey = "AKIAIOSFODNN7EXAMPLE";

TEST(EngineScannerTest, TheDefaultPolicyDecidesAndTheLineKeepsNoSecret) {
    EngineScanner scanner(EngineScanner::loadDefault());
    struct Case {
        std::string content;
        int32_t action;
        std::vector<std::string> parts;  // in the decision line
        std::string secret;              // nowhere in it
    } cases[] = {
        {post("application/x-www-form-urlencoded", "name=a&card=4111+1111+1111+1111"),
         ScanDecision::kBlock,
         {"\"verdict\":\"block\"", "\"id\":\"payment-cards\"", "\"scope\":\"body\"",
          "\"offset\":12", "\"length\":19", "\"preview\":\"****1111\"", "\"method\":\"POST\""},
         "1111+1111+1111"},
        // Luhn-invalid: no card.
        {post("application/x-www-form-urlencoded", "name=a&card=4111+1111+1111+1112"),
         ScanDecision::kAllow,
         {"\"verdict\":\"allow\"", "\"rules\":[]"},
         ""},
        {post("application/json", "{\"user\":\"a\",\"key\":\"" + kAwsKey + "\"}"),
         ScanDecision::kBlock,
         {"\"id\":\"aws-access-keys\"", "\"detector\":\"aws-key\"", "\"verdict\":\"block\"",
          "\"offset\":11,\"length\":20,\"preview\":\"AKIA****\""},
         kAwsKey},
        // Reported, not blocked.
        {post("text/plain", "write to someone@example.com"),
         ScanDecision::kAllow,
         {"\"verdict\":\"report\"", "\"id\":\"email-addresses\""},
         "someone@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        for (const size_t step : {size_t{1}, size_t{7}, size_t{1} << 20}) {
            StringSource source(c.content, step);
            const ScanDecision d = scanner.scan(request(L"https://shop.test/pay"), &source);
            EXPECT_EQ(d.action, c.action);
            EXPECT_EQ(d.errorCode, 0);
            for (const std::string& part : c.parts) {
                EXPECT_TRUE(has(d.decisionLine, part)) << part << " in " << d.decisionLine;
            }
            EXPECT_TRUE(has(d.decisionLine, "\"session\":\"S-1\",\"requestID\":7"))
                << d.decisionLine;
            EXPECT_EQ(d.decisionLine.front(), '{');
            EXPECT_EQ(d.decisionLine.back(), '}');  // one object, no line end
            if (!c.secret.empty()) {
                EXPECT_FALSE(has(d.decisionLine, c.secret)) << d.decisionLine;
            }
        }
    }
}

TEST(EngineScannerTest, RequestsWithoutContentAndUnreadableContent) {
    EngineScanner scanner(EngineScanner::loadDefault());
    const ScanDecision get = scanner.scan(request(L"https://shop.test/a?q=1"), nullptr);
    EXPECT_EQ(get.action, ScanDecision::kAllow);
    EXPECT_TRUE(has(get.decisionLine, "\"url\":\"https://shop.test/a?q=1\"")) << get.decisionLine;
    EXPECT_TRUE(has(get.decisionLine, "\"verdict\":\"allow\"")) << get.decisionLine;

    // A read failure after the card went by is still a failure, not a verdict.
    StringSource broken(post("text/plain", "card " + kCard + " and more"), 16, 64);
    const ScanDecision failed = scanner.scan(request(L"https://shop.test/pay"), &broken);
    EXPECT_EQ(failed.action, ScanDecision::kBlock);
    EXPECT_EQ(failed.errorCode, quarl_agent::AgentErrorCode::kContentUnreadable);
    EXPECT_TRUE(failed.decisionLine.empty());
}

// The URL a decision line records when no engine decision does (refused
// content, unknown session, a fixed verdict): the same redaction as the
// engine's own lines, by the policy in force or, for a scanner without one,
// by the built-in default policy.
TEST(EngineScannerTest, RecordedUrlsKeepNoSecretAndLeaveHarmlessOnesAsTheyAre) {
    struct Case {
        const wchar_t* url;
        const wchar_t* recorded;
    };
    const std::vector<Case> cases = {
        {L"https://shop.test/pay?card=4111111111111111", L"https://shop.test/[redacted]"},
        {L"https://shop.test/pay?card=4111+1111+1111+1111&x=1", L"https://shop.test/[redacted]"},
        {L"HTTPS://Keys.Test:8443/k/AKIAIOSFODNN7EXAMPLE", L"https://keys.test/[redacted]"},
        {L"/relative?card=4111111111111111", L"[redacted]"},
        {L"https://shop.test/search?q=shoes&page=2", L"https://shop.test/search?q=shoes&page=2"},
        {L"https://shop.test/pay?card=4111111111111112",
         L"https://shop.test/pay?card=4111111111111112"},
        {L"https://caf\u00e9.test/\u00fcber", L"https://caf\u00e9.test/\u00fcber"},
        {L"https://caf\u00e9.test/?c=4111111111111111", L"https://caf\u00e9.test/[redacted]"},
        {L"", L""},
    };
    EngineScanner engine(EngineScanner::loadDefault());
    quarl_agent::FixedVerdictScanner fixed(ScanDecision::kBlock);
    for (const Case& c : cases) {
        SCOPED_TRACE(quarl_util::Utf8Text::fromWide(c.url));
        EXPECT_EQ(engine.recordedUrl(c.url), c.recorded);
        EXPECT_EQ(fixed.recordedUrl(c.url), c.recorded);
        // The engine's own line for the same URL shows the same text.
        const ScanDecision d = engine.scan(request(c.url), nullptr);
        EXPECT_TRUE(
            has(d.decisionLine, "\"url\":\"" + quarl_util::Utf8Text::fromWide(c.recorded) + "\""))
            << d.decisionLine;
    }
}

TEST(EngineScannerTest, RecordedUrlsFollowThePolicyInForce) {
    // A policy whose URL rule has a word of its own: only that scanner
    // redacts a URL with the word; the built-in default does not know it.
    TempFolder folder;
    const std::wstring path =
        folder.write("policy.toml",
                     "[policy]\nname = \"t\"\n[[rules]]\nid = \"codes\"\ndetector = \"keywords\"\n"
                     "words = [\"projectzebra\"]\nscopes = [\"url\"]\naction = \"block\"\n");
    EngineScanner scanner(path, nullptr);
    EXPECT_EQ(scanner.recordedUrl(L"https://a.test/projectzebra/plan"),
              L"https://a.test/[redacted]");
    quarl_agent::FixedVerdictScanner fixed(ScanDecision::kAllow);
    EXPECT_EQ(fixed.recordedUrl(L"https://a.test/projectzebra/plan"),
              L"https://a.test/projectzebra/plan");
}

TEST(EngineScannerTest, APolicyFileIsReloadedWhenItChangesAndABadOneIsRefused) {
    TempFolder folder;
    const std::string blockFalcon =
        "[levels]\nDefaultLevel = \"INFO\"\n\n[[rules]]\nid = \"falcon\"\n"
        "detector = \"keywords\"\nwords = [\"falcon\"]\naction = \"block\"\n";
    const std::wstring path = folder.write("policy.toml", blockFalcon);
    std::vector<std::pair<bool, std::wstring>> told;
    EngineScanner scanner(path, [&told](bool problem, const std::wstring& message) {
        told.emplace_back(problem, message);
    });
    auto verdictOn = [&scanner](const std::string& body) {
        StringSource source(post("text/plain", body), 64);
        return scanner.scan(request(L"https://shop.test/pay"), &source).action;
    };
    EXPECT_EQ(verdictOn("project falcon"), ScanDecision::kBlock);
    EXPECT_EQ(verdictOn("card " + kCard), ScanDecision::kAllow);  // not in this policy
    EXPECT_TRUE(told.empty());

    // An error: refused where it is, the old policy in force, told once.
    folder.write("policy.toml", blockFalcon + "[[rules]]\nid = \"x\"\ndetector = \"cardz\"\n");
    EXPECT_EQ(verdictOn("project falcon"), ScanDecision::kBlock);
    EXPECT_EQ(verdictOn("project falcon"), ScanDecision::kBlock);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].first);
    const std::string message = quarl_util::Utf8Text::fromWide(told[0].second);
    EXPECT_TRUE(has(message, "line 11, column 12: unknown detector \"cardz\"")) << message;
    EXPECT_TRUE(has(message, "the policy in force stays")) << message;

    // A good one takes over.
    folder.write("policy.toml",
                 "[[rules]]\nid = \"cards\"\ndetector = \"card\"\naction = \"block\"\n");
    EXPECT_EQ(verdictOn("project falcon"), ScanDecision::kAllow);
    EXPECT_EQ(verdictOn("card " + kCard), ScanDecision::kBlock);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_FALSE(told[1].first);
    EXPECT_TRUE(has(quarl_util::Utf8Text::fromWide(told[1].second), "loaded again: 1 rules"));

    // The file gone: the policy in force stays.
    std::filesystem::remove(std::filesystem::path(path));
    EXPECT_EQ(verdictOn("card " + kCard), ScanDecision::kBlock);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_TRUE(told[2].first);
    EXPECT_TRUE(has(quarl_util::Utf8Text::fromWide(told[2].second), "cannot be opened"));
}

TEST(EngineScannerTest, APolicyThatDoesNotLoadIsRefusedAtStart) {
    TempFolder folder;
    const std::wstring bad = folder.write("bad.toml", "[policy]\nname = 3\n");
    try {
        EngineScanner scanner(bad, nullptr);
        FAIL() << "loaded";
    } catch (const std::exception& e) {
        const std::string text = quarl_util::Utf8Text::fromWide(EngineScanner::describe(e));
        EXPECT_TRUE(has(text, "bad.toml\", line 2, column 8: ")) << text;
    }
    EXPECT_THROW(EngineScanner(folder.write("none.toml", "") + L".missing", nullptr),
                 std::exception);
}

TEST(PolicyCommandsTest, CheckSaysWhereTheFirstErrorIs) {
    TempFolder folder;
    struct Case {
        std::string text;
        int code;
        std::string out;
        std::string error;
    } cases[] = {
        {"[levels]\nDefaultLevel = \"FINE\"\n[[rules]]\nid = \"c\"\ndetector = \"card\"\n"
         "action = \"block\"\n",
         PolicyCommands::kAllowed, "is valid: policy \"\", 1 rules, 1 log levels", ""},
        {"[[rules]]\nid = \"c\"\ndetector = \"card\"\naction = \"stop\"\n", PolicyCommands::kFailed,
         "", "line 4, column 10: action of rule \"c\" must be"},
        // Good TOML, a level the log server does not know.
        {"[levels]\nDefaultLevel = \"LOUD\"\n", PolicyCommands::kFailed, "",
         "line 2, column 16: unknown level \"LOUD\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string out;
        std::string error;
        EXPECT_EQ(PolicyCommands::check(folder.write("p.toml", c.text), out, error), c.code);
        EXPECT_TRUE(c.out.empty() ? out.empty() : has(out, c.out)) << out;
        EXPECT_TRUE(c.error.empty() ? error.empty() : has(error, c.error)) << error;
    }
    std::string out;
    std::string error;
    EXPECT_EQ(PolicyCommands::check(folder.write("p.toml", "") + L"x", out, error),
              PolicyCommands::kFailed);
    EXPECT_TRUE(has(error, "cannot be opened")) << error;
}

TEST(PolicyCommandsTest, ScanPrintsTheDecisionLineOfOneFile) {
    TempFolder folder;
    struct Case {
        std::string content;
        PolicyCommands::ScanInput input;  // file set below
        int code;
        std::vector<std::string> parts;
    } cases[] = {
        // An HTTP-DATA content: the URL from its head.
        {post("application/x-www-form-urlencoded", "card=4111+1111+1111+1111"),
         {},
         PolicyCommands::kBlocked,
         {"\"url\":\"https://shop.test/pay\"", "\"method\":\"POST\"", "\"offset\":5",
          "\"preview\":\"****1111\""}},
        // A bare body, as its type says.
        {"{\"a\":{\"b\":\"" + kAwsKey + "\"}}",
         {L"", L"", L"application/json", L"", L"https://api.test/keys"},
         PolicyCommands::kBlocked,
         {"\"url\":\"https://api.test/keys\"", "\"id\":\"aws-access-keys\""}},
        {"card 4111 1111 1111 1112",
         {L"", L"", L"text/plain", L"", L""},
         PolicyCommands::kAllowed,
         {"\"verdict\":\"allow\""}},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.content);
        c.input.file = folder.write("content.bin", c.content);
        std::string out;
        std::string error;
        EXPECT_EQ(PolicyCommands::scan(c.input, out, error), c.code) << error;
        EXPECT_TRUE(error.empty()) << error;
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.find('\n'), out.size() - 1) << out;  // one line
        for (const std::string& part : c.parts) {
            EXPECT_TRUE(has(out, part)) << part << " in " << out;
        }
        EXPECT_FALSE(has(out, kAwsKey)) << out;
    }
    // Another policy; a missing file.
    PolicyCommands::ScanInput input;
    input.file = folder.write("content.bin", "the falcon flies");
    input.contentType = L"text/plain";
    input.policyFile = folder.write("p.toml",
                                    "[[rules]]\nid = \"f\"\ndetector = \"keywords\"\n"
                                    "words = [\"falcon\"]\naction = \"block\"\n");
    std::string out;
    std::string error;
    EXPECT_EQ(PolicyCommands::scan(input, out, error), PolicyCommands::kBlocked) << error;
    EXPECT_TRUE(has(out, "\"id\":\"f\"")) << out;
    input.file += L".missing";
    out.clear();
    EXPECT_EQ(PolicyCommands::scan(input, out, error), PolicyCommands::kFailed);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(has(error, "cannot be opened")) << error;
}

}  // namespace
