// The agent's portable parts: the log line, the logger levels of the policy
// file, the command line and the built-in fixed-verdict rule set.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "agent/AgentErrorCodes.h"
#include "agent/AgentOptions.h"
#include "agent/FixedVerdictScanner.h"
#include "agent/LogLine.h"
#include "agent/LoggingLevels.h"
#include "agent/PipeSecurity.h"

namespace {

using quarl_agent::AgentOptions;
using quarl_agent::LoggingLevels;
using quarl_agent::LogLine;

std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        out += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return out;
}

TEST(LogLineTest, FieldsInOrderSeparatedByTabs) {
    LogLine line;
    line.timeMs = 1767323045678;  // 2026-01-02T03:04:05.678Z
    line.processID = 1234;
    line.threadID = 56;
    line.logger = L"DLPLogger";
    line.level = 6;
    line.message = L"Message : failed";
    line.hasSource = true;
    line.sourceFile = L"DLPClient.cpp";
    line.lineNumber = 210;
    EXPECT_EQ(narrow(line.format()),
              "2026-01-02T03:04:05.678Z\t1234\t56\tDLPLogger\tSEVERE\tMessage : failed\t"
              "DLPClient.cpp:210");
}

TEST(LogLineTest, ControlCharactersCannotBreakTheLine) {
    LogLine line;
    line.timeMs = 0;
    line.logger = L"a\tb";
    line.level = 3;
    line.message = L"one\r\ntwo\x01";
    EXPECT_EQ(narrow(line.format()),
              "1970-01-01T00:00:00.000Z\t0\t0\ta\\tb\tINFO\tone\\r\\ntwo?\t-");
    // What other viewers take for a line end or a change of direction; other
    // text outside ASCII stays as it is.
    line.logger = L"x";
    line.message = std::wstring(
        L"a\x0085"
        L"b\x2028"
        L"c\x2029"
        L"d\x009b"
        L"e\x202e"
        L"f\x2067"
        L"g\x00e9\x2027");
    EXPECT_TRUE(
        line.format() ==
        std::wstring(L"1970-01-01T00:00:00.000Z\t0\t0\tx\tINFO\ta?b?c?d?e?f?g\x00e9\x2027\t-"));
}

TEST(LogLineTest, LevelNames) {
    const std::vector<std::pair<int32_t, std::string>> cases = {
        {0, "FINEST"},  {1, "FINER"},  {2, "FINE"},    {3, "INFO"},      {4, "ADMIN"},
        {5, "WARNING"}, {6, "SEVERE"}, {7, "LEVEL 7"}, {-1, "LEVEL -1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(narrow(LogLine::levelName(c.first)), c.second) << c.first;
    }
}

TEST(LogLineTest, TimeAcrossALeapDay) {
    // 2024-02-29T23:59:59.999Z and one millisecond later.
    EXPECT_EQ(narrow(LogLine::timeText(1709251199999)), "2024-02-29T23:59:59.999Z");
    EXPECT_EQ(narrow(LogLine::timeText(1709251200000)), "2024-03-01T00:00:00.000Z");
}

TEST(LoggingLevelsTest, ReadsOnlyTheLevelsSection) {
    const std::string text =
        "\xEF\xBB\xBF# policy\n"
        "[rules]\n"
        "x = \"not a level\"\n"
        "[levels]\r\n"
        "DefaultLevel = \"WARNING\"  # comment\n"
        "\"DLPLogger\" = 2\n"
        "net.detour-1 = SEVERE\n"
        "\n"
        "[other]\n"
        "y = 99\n";
    const LoggingLevels::Result result = LoggingLevels::parse(text);
    ASSERT_TRUE(result.ok) << narrow(result.message);
    const LoggingLevels::Levels expected = {
        {L"DefaultLevel", 5}, {L"DLPLogger", 2}, {L"net.detour-1", 6}};
    EXPECT_EQ(result.levels, expected);
}

TEST(LoggingLevelsTest, NoSectionGivesNoLevels) {
    const LoggingLevels::Result result = LoggingLevels::parse("[rules]\na = 1\n");
    ASSERT_TRUE(result.ok);
    EXPECT_TRUE(result.levels.empty());
}

TEST(LoggingLevelsTest, ErrorsNameLineAndColumn) {
    struct Case {
        const char* text;
        int line;
        int column;
        const char* messageStart;
    };
    const Case cases[] = {
        {"[levels]\na 3\n", 2, 3, "expected '='"},
        {"[levels]\na = 7\n", 2, 5, "unknown level"},
        {"[levels]\na = \"INFO\n", 2, 5, "unterminated string"},
        {"\n[levels\n", 2, 1, "unterminated section header"},
        {"[levels]\n = 3\n", 2, 2, "expected a name"},
        {"[levels]\na = 3 4\n", 2, 7, "unexpected text"},
        {"[levels]\na = 3\na = 4\n", 3, 1, "logger \"a\" given twice"},
        {"[levels]\n\"\" = 3\n", 2, 1, "empty logger name"},
    };
    for (const Case& c : cases) {
        const LoggingLevels::Result result = LoggingLevels::parse(c.text);
        EXPECT_FALSE(result.ok) << c.text;
        EXPECT_EQ(result.line, c.line) << c.text;
        EXPECT_EQ(result.column, c.column) << c.text;
        EXPECT_EQ(narrow(result.message).rfind(c.messageStart, 0), 0u)
            << c.text << " -> " << narrow(result.message);
        EXPECT_TRUE(result.levels.empty());
    }
}

TEST(AgentOptionsTest, ParsesEveryOption) {
    AgentOptions options;
    std::wstring error;
    ASSERT_TRUE(AgentOptions::parse(
        {L"--policy", L"p.toml", L"--content-dir", L"C:\\c", L"--decisions", L"d.jsonl", L"--log",
         L"a.log", L"--install-dir", L"C:\\i", L"--verdict", L"block", L"--keep-content", L"C:\\k",
         L"--content-analysis", L"system", L"--ca-pipe", L"dlp_pipe"},
        options, error));
    EXPECT_EQ(options.mode, AgentOptions::Mode::Foreground);
    EXPECT_EQ(options.policyFile, L"p.toml");
    EXPECT_EQ(options.contentDirectory, L"C:\\c");
    EXPECT_EQ(options.decisionsFile, L"d.jsonl");
    EXPECT_EQ(options.logFile, L"a.log");
    EXPECT_EQ(options.installDirectory, L"C:\\i");
    EXPECT_EQ(options.verdict, L"block");
    EXPECT_EQ(options.contentAnalysis, L"system");
    EXPECT_EQ(options.caPipe, L"dlp_pipe");
    const std::vector<std::wstring> service = {
        L"--service", L"--policy",       L"p.toml",  L"--content-dir",
        L"C:\\c",     L"--decisions",    L"d.jsonl", L"--log",
        L"a.log",     L"--install-dir",  L"C:\\i",   L"--verdict",
        L"block",     L"--keep-content", L"C:\\k",   L"--content-analysis",
        L"system",    L"--ca-pipe",      L"dlp_pipe"};
    EXPECT_EQ(options.serviceArguments(), service);
}

TEST(AgentOptionsTest, ScanOptionsAndTheDefaultOfNoFixedVerdict) {
    AgentOptions options;
    std::wstring error;
    ASSERT_TRUE(AgentOptions::parse({L"--scan", L"r.txt", L"--content-type", L"application/json",
                                     L"--content-encoding", L"gzip", L"--url", L"https://a.test/"},
                                    options, error));
    EXPECT_EQ(options.scanFile, L"r.txt");
    EXPECT_EQ(options.contentType, L"application/json");
    EXPECT_EQ(options.contentEncoding, L"gzip");
    EXPECT_EQ(options.url, L"https://a.test/");
    ASSERT_TRUE(AgentOptions::parse({L"--log", L"a.log"}, options, error));
    EXPECT_TRUE(options.verdict.empty());  // the policy decides
    EXPECT_EQ(options.serviceArguments(),
              (std::vector<std::wstring>{L"--service", L"--log", L"a.log"}));
}

TEST(AgentOptionsTest, Modes) {
    const std::vector<std::pair<std::vector<std::wstring>, AgentOptions::Mode>> cases = {
        {{}, AgentOptions::Mode::Foreground},
        {{L"--help"}, AgentOptions::Mode::Help},
        {{L"--version"}, AgentOptions::Mode::Version},
        {{L"--bogus", L"--version"}, AgentOptions::Mode::Version},
        {{L"--log", L"x", L"-h"}, AgentOptions::Mode::Help},
        {{L"--install-service", L"--log", L"x"}, AgentOptions::Mode::InstallService},
        {{L"--uninstall-service"}, AgentOptions::Mode::UninstallService},
        {{L"--service"}, AgentOptions::Mode::Service},
        {{L"--check", L"p.toml"}, AgentOptions::Mode::Check},
        {{L"--scan", L"r.txt"}, AgentOptions::Mode::Scan},
        {{L"--scan", L"r.txt", L"--policy", L"p.toml", L"--content-type", L"text/plain",
          L"--content-encoding", L"gzip", L"--url", L"https://a.test/"},
         AgentOptions::Mode::Scan},
    };
    for (const auto& c : cases) {
        AgentOptions options;
        std::wstring error;
        ASSERT_TRUE(AgentOptions::parse(c.first, options, error)) << narrow(error);
        EXPECT_EQ(options.mode, c.second);
    }
}

TEST(AgentOptionsTest, RefusesBadCommandLines) {
    const std::vector<std::pair<std::vector<std::wstring>, std::string>> cases = {
        {{L"--bogus"}, "unknown option --bogus (see --help)"},
        {{L"--log"}, "option --log needs a value (see --help)"},
        {{L"--log", L""}, "option --log needs a value"},
        {{L"--log", L"a", L"--log", L"b"}, "option --log given twice (see --help)"},
        {{L"--verdict", L"maybe"}, "--verdict takes allow or block, not \"maybe\""},
        {{L"plain"}, "unexpected argument \"plain\" (see --help)"},
        // An option that would have no effect with the others is refused.
        {{L"--scan", L"a", L"--verdict", L"block"},
         "--scan has no use for --verdict (they are for the running agent)"},
        {{L"--scan", L"a", L"--log", L"l", L"--content-dir", L"c"},
         "--scan has no use for --content-dir, --log (they are for the running agent)"},
        {{L"--uninstall-service", L"--policy", L"p"},
         "--uninstall-service has no use for --policy"},
        {{L"--install-service", L"--service"},
         "--install-service, --uninstall-service and --service go one at a time"},
        {{L"--content-analysis", L"both"},
         "--content-analysis takes user, system or off, not \"both\""},
        {{L"--ca-pipe", L"a\\b"}, "--ca-pipe takes a base name without \\ or /, not \"a\\b\""},
        {{L"--scan", L"a", L"--content-analysis", L"off"},
         "--scan has no use for --content-analysis (they are for the running agent)"},
        {{L"--check", L"a", L"--scan", L"b"}, "--check and --scan do not go together"},
        {{L"--check", L"a", L"--url", L"u"}, "--check takes only the policy file"},
        {{L"--check", L"a", L"--policy", L"p"}, "--check takes only the policy file"},
        {{L"--scan", L"a", L"--install-service"},
         "--check and --scan run on their own, not with service options"},
        {{L"--content-type", L"text/plain"},
         "--content-type, --content-encoding and --url go with --scan"},
    };
    for (const auto& c : cases) {
        AgentOptions options;
        std::wstring error;
        EXPECT_FALSE(AgentOptions::parse(c.first, options, error)) << c.second;
        EXPECT_EQ(narrow(error), c.second);
    }
}

TEST(AgentOptionsTest, HelpShowsUsageAndExamples) {
    const std::string help = narrow(AgentOptions::helpText());
    for (const char* part :
         {"--policy FILE", "--content-dir DIR", "--decisions FILE", "--log FILE",
          "--install-dir DIR", "--install-service", "--uninstall-service", "--check FILE",
          "--scan FILE", "--content-type TYPE", "--content-encoding ENC", "--url URL",
          "dlp-agent --check C:", "dlp-agent --scan ", "Examples:", "--version",
          "--keep-content DIR  WARNING", "Exit codes", "verdict is block (no error exits 1)"}) {
        EXPECT_NE(help.find(part), std::string::npos) << part;
    }
}

TEST(PipeSecurityTest, OwnerTheClientTrustsAndNoInstanceRightForUsers) {
    EXPECT_EQ(narrow(quarl_agent::agentPipeSecurity(true)),
              "O:SYD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)");
    EXPECT_EQ(narrow(quarl_agent::agentPipeSecurity(false)),
              "O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)");
    // FILE_CREATE_PIPE_INSTANCE (0x4) is not among the interactive users' rights,
    // read (0x120089) and write (0x120116) otherwise are.
    EXPECT_EQ(quarl_agent::kInteractiveUserPipeAccess & 0x4u, 0u);
    EXPECT_EQ(quarl_agent::kInteractiveUserPipeAccess, (0x120089u | 0x120116u) & ~0x4u);
}

// Hands out `data` in chunks of at most `chunk` bytes, then fails when `failAt`
// bytes have gone (if set).
class MemorySource : public quarl_agent::ContentSource {
  public:
    MemorySource(std::vector<uint8_t> data, size_t chunk, size_t failAt = SIZE_MAX)
        : data_(std::move(data)), chunk_(chunk), failAt_(failAt) {}
    bool read(uint8_t* buffer, size_t capacity, size_t& got) override {
        got = 0;
        if (at_ >= failAt_) {
            return false;
        }
        got = std::min({capacity, chunk_, data_.size() - at_});
        if (got > 0) {
            std::memcpy(buffer, data_.data() + at_, got);
        }
        at_ += got;
        return true;
    }
    size_t at() const { return at_; }

  private:
    std::vector<uint8_t> data_;
    size_t chunk_;
    size_t failAt_;
    size_t at_ = 0;
};

TEST(FixedVerdictScannerTest, VerdictsAndReading) {
    using quarl_agent::ScanDecision;
    struct Case {
        int32_t action;
        size_t size;
        size_t failAt;
        ScanDecision expected;
    };
    const Case cases[] = {
        {ScanDecision::kAllow,
         200000,
         SIZE_MAX,
         {ScanDecision::kAllow, 0, L"fixed verdict allow, 200000 content bytes"}},
        {ScanDecision::kBlock,
         5,
         SIZE_MAX,
         {ScanDecision::kBlock, 0, L"fixed verdict block, 5 content bytes"}},
        {ScanDecision::kAllow,
         0,
         SIZE_MAX,
         {ScanDecision::kAllow, 0, L"fixed verdict allow, 0 content bytes"}},
        {ScanDecision::kAllow,
         3000,
         2000,
         {ScanDecision::kBlock, quarl_agent::AgentErrorCode::kContentUnreadable,
          L"fixed verdict: content unreadable after 2000 bytes"}},
    };
    for (const Case& c : cases) {
        quarl_agent::FixedVerdictScanner scanner(c.action);
        MemorySource source(std::vector<uint8_t>(c.size, 0x41), 1000, c.failAt);
        const ScanDecision decision = scanner.scan(quarl_agent::BrowserScanRequest(), &source);
        EXPECT_EQ(decision.action, c.expected.action);
        EXPECT_EQ(decision.errorCode, c.expected.errorCode);
        EXPECT_EQ(narrow(decision.text), narrow(c.expected.text));
        EXPECT_EQ(source.at(), std::min(c.size, c.failAt));
    }
}

TEST(FixedVerdictScannerTest, NoContent) {
    quarl_agent::FixedVerdictScanner scanner(quarl_agent::ScanDecision::kBlock);
    const auto decision = scanner.scan(quarl_agent::BrowserScanRequest(), nullptr);
    EXPECT_EQ(decision.action, quarl_agent::ScanDecision::kBlock);
    EXPECT_EQ(decision.errorCode, 0);
    EXPECT_EQ(narrow(decision.text), "fixed verdict block, 0 content bytes");
}

TEST(FixedVerdictScannerTest, ActionNames) {
    int32_t action = -1;
    EXPECT_TRUE(quarl_agent::FixedVerdictScanner::actionFromName(L"allow", action));
    EXPECT_EQ(action, 0);
    EXPECT_TRUE(quarl_agent::FixedVerdictScanner::actionFromName(L"block", action));
    EXPECT_EQ(action, 1);
    EXPECT_FALSE(quarl_agent::FixedVerdictScanner::actionFromName(L"Block", action));
}

}  // namespace
