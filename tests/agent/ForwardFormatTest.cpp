// The portable parts of decision forwarding: the syslog message and its
// frame byte for byte, structured-data escaping, the host name rule, the
// --forward target and the forwarding options.

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "agent/AgentOptions.h"
#include "agent/forward/ForwardTarget.h"
#include "agent/forward/SyslogMessage.h"

namespace {

using quarl_agent::AgentOptions;
using quarl_agent::ForwardTarget;
using quarl_agent::SyslogMessage;

SyslogMessage::Fields blockFields() {
    SyslogMessage::Fields fields;
    fields.timeMs = 1767323045678;  // 2026-01-02T03:04:05.678Z
    fields.hostName = "laptop-7";
    fields.processId = 4242;
    fields.verdict = "block";
    fields.ruleIds = {"cards", "keys"};
    return fields;
}

TEST(SyslogMessageTest, FrameIsTheOctetCountAndTheMessageWithTheLineAsItIs) {
    const std::string line =
        R"({"verdict":"block","rules":[{"id":"cards"}],"url":"https://a.test/"})";
    const std::string message =
        "<132>1 2026-01-02T03:04:05.678Z laptop-7 dlp-agent 4242 decision "
        "[dlp@32473 verdict=\"block\" rule=\"cards\" rule=\"keys\"] " +
        line;
    EXPECT_EQ(SyslogMessage::format(line, blockFields()), message);
    EXPECT_EQ(SyslogMessage::frame(line, blockFields()),
              std::to_string(message.size()) + " " + message);
}

TEST(SyslogMessageTest, SeverityAndRules) {
    SyslogMessage::Fields fields = blockFields();
    fields.verdict = "report";
    fields.ruleIds.clear();
    // local0 notice (133) for anything but a block; no rule parameter at all.
    EXPECT_EQ(SyslogMessage::format("{}", fields),
              "<133>1 2026-01-02T03:04:05.678Z laptop-7 dlp-agent 4242 decision "
              "[dlp@32473 verdict=\"report\"] {}");
}

TEST(SyslogMessageTest, ParamValuesEscapeQuoteBackslashAndBracket) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"plain-id", "plain-id"},
        {"a\"b", "a\\\"b"},
        {"a\\b", "a\\\\b"},
        {"a]b", "a\\]b"},
        {"]\"\\", "\\]\\\"\\\\"},
        {"[x=y z]", "[x=y z\\]"},  // '[', '=' and spaces need nothing inside quotes
        {"k\xC3\xBC"
         "che",
         "k\xC3\xBC"
         "che"},  // UTF-8 stays
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SyslogMessage::escapeParamValue(c.in), c.out) << c.in;
    }
    SyslogMessage::Fields fields = blockFields();
    fields.ruleIds = {"x\"] [evil@1 a=\"b"};
    const std::string message = SyslogMessage::format("{}", fields);
    EXPECT_NE(message.find("rule=\"x\\\"\\] [evil@1 a=\\\"b\"]"), std::string::npos) << message;
}

TEST(SyslogMessageTest, HostNameIsPrintableAsciiWithoutSpaces) {
    EXPECT_EQ(SyslogMessage::headerHostName(""), "-");
    EXPECT_EQ(SyslogMessage::headerHostName("host.example"), "host.example");
    EXPECT_EQ(SyslogMessage::headerHostName("my host\t\x7f\xC3\xA9"), "my-host----");
    EXPECT_EQ(SyslogMessage::headerHostName(std::string(300, 'h')).size(), 255u);
}

TEST(ForwardTargetTest, ParsesHostsAndPortsAndRefusesTheRest) {
    using Transport = ForwardTarget::Transport;
    struct Case {
        const wchar_t* text;
        const char* host;  // null: refused
        uint16_t port;
        Transport transport = Transport::kTcp;
    };
    const std::vector<Case> cases = {
        {L"tcp://127.0.0.1:514", "127.0.0.1", 514},
        {L"tls://collector.corp.example:6514", "collector.corp.example", 6514, Transport::kTls},
        {L"tls://[::1]:6514", "::1", 6514, Transport::kTls},
        {L"tls://h", nullptr, 0},
        {L"TLS://h:6514", nullptr, 0},
        {L"tls:/h:6514", nullptr, 0},
        {L"ssl://h:6514", nullptr, 0},
        {L"tcp://collector.corp.example:6514", "collector.corp.example", 6514},
        {L"tcp://[::1]:10514", "::1", 10514},
        {L"tcp://h:65535", "h", 65535},
        {L"tcp://h:1", "h", 1},
        {L"udp://h:514", nullptr, 0},
        {L"tcp://h", nullptr, 0},
        {L"tcp://:514", nullptr, 0},
        {L"tcp://h:0", nullptr, 0},
        {L"tcp://h:65536", nullptr, 0},
        {L"tcp://h:51a", nullptr, 0},
        {L"tcp://h:", nullptr, 0},
        {L"tcp://h/x:514", nullptr, 0},
        {L"tcp://user@h:514", nullptr, 0},
        {L"tcp://[::1:514", nullptr, 0},
        {L"tcp://[::1]514", nullptr, 0},
        {L"tcp://h :514", nullptr, 0},
        {L"", nullptr, 0},
    };
    for (const Case& c : cases) {
        std::wstring error;
        const auto target = ForwardTarget::parse(c.text, error);
        if (c.host == nullptr) {
            EXPECT_FALSE(target) << "accepted: " << std::string(c.text, c.text + wcslen(c.text));
            EXPECT_FALSE(error.empty());
            continue;
        }
        ASSERT_TRUE(target);
        EXPECT_EQ(target->host, c.host);
        EXPECT_EQ(target->port, c.port);
        EXPECT_EQ(target->transport, c.transport);
        EXPECT_EQ(target->text(), c.text);
    }
}

TEST(ForwardOptionsTest, ForwardNeedsTheDecisionsFileAndAValidSpoolLimit) {
    AgentOptions options;
    std::wstring error;
    ASSERT_TRUE(AgentOptions::parse({L"--decisions", L"d.jsonl", L"--forward", L"tcp://h:514",
                                     L"--forward-spool", L"C:\\spool", L"--forward-spool-mb", L"8"},
                                    options, error));
    EXPECT_EQ(options.forward, L"tcp://h:514");
    EXPECT_EQ(AgentOptions::spoolLimitBytes(options), 8u << 20);
    const std::vector<std::wstring> service = options.serviceArguments();
    const std::vector<std::wstring> tail(service.end() - 6, service.end());
    EXPECT_EQ(tail, (std::vector<std::wstring>{L"--forward", L"tcp://h:514", L"--forward-spool",
                                               L"C:\\spool", L"--forward-spool-mb", L"8"}));

    ASSERT_TRUE(
        AgentOptions::parse({L"--decisions", L"d", L"--forward", L"tcp://h:514"}, options, error));
    EXPECT_EQ(AgentOptions::spoolLimitBytes(options), 64u << 20);

    const std::vector<std::vector<std::wstring>> refused = {
        {L"--forward", L"tcp://h:514"},
        {L"--decisions", L"d", L"--forward", L"h:514"},
        {L"--decisions", L"d", L"--forward", L"tcp://h:514", L"--forward-spool-mb", L"0"},
        {L"--decisions", L"d", L"--forward", L"tcp://h:514", L"--forward-spool-mb", L"4097"},
        {L"--decisions", L"d", L"--forward", L"tcp://h:514", L"--forward-spool-mb", L"1e3"},
        {L"--decisions", L"d", L"--forward-spool", L"C:\\s"},
        {L"--decisions", L"d", L"--forward-spool-mb", L"8"},
    };
    for (const auto& arguments : refused) {
        EXPECT_FALSE(AgentOptions::parse(arguments, options, error)) << arguments.size();
        EXPECT_FALSE(error.empty());
    }
}

TEST(ForwardOptionsTest, TlsNeedsThePinAndOnlyTlsTakesOne) {
    const std::wstring pin(64, L'a');
    AgentOptions options;
    std::wstring error;
    ASSERT_TRUE(AgentOptions::parse(
        {L"--decisions", L"d", L"--forward", L"tls://h:6514", L"--forward-pin", pin}, options,
        error));
    EXPECT_EQ(options.forwardPin, pin);
    const std::vector<std::wstring> service = options.serviceArguments();
    EXPECT_EQ(std::vector<std::wstring>(service.end() - 4, service.end()),
              (std::vector<std::wstring>{L"--forward", L"tls://h:6514", L"--forward-pin", pin}));
    struct Case {
        std::vector<std::wstring> arguments;
        const wchar_t* message;
    };
    const std::vector<Case> refused = {
        {{L"--decisions", L"d", L"--forward", L"tls://h:6514"}, L"needs --forward-pin"},
        {{L"--decisions", L"d", L"--forward", L"tcp://h:514", L"--forward-pin", pin},
         L"--forward-pin goes with --forward tls://"},
        {{L"--decisions", L"d", L"--forward-pin", pin}, L"go with --forward"},
        {{L"--check", L"p.toml", L"--forward-pin", pin}, L"has no use for --forward-pin"},
        {{L"--uninstall-service", L"--forward-pin", pin}, L"has no use for --forward-pin"},
    };
    for (const Case& c : refused) {
        EXPECT_FALSE(AgentOptions::parse(c.arguments, options, error)) << c.arguments.size();
        EXPECT_NE(error.find(c.message), std::wstring::npos)
            << std::string(error.begin(), error.end());
    }
}

TEST(ForwardOptionsTest, UninstallCleanupTakesOnlyThePathsItRemoves) {
    AgentOptions options;
    std::wstring error;
    ASSERT_TRUE(AgentOptions::parse({L"--uninstall-cleanup", L"--policy", L"p.toml", L"--log",
                                     L"a.log", L"--content-dir", L"C", L"--forward-spool", L"s"},
                                    options, error))
        << std::string(error.begin(), error.end());
    EXPECT_EQ(options.mode, AgentOptions::Mode::UninstallCleanup);
    EXPECT_EQ(options.forwardSpool, L"s");
    for (const auto& extra : std::vector<std::vector<std::wstring>>{{L"--decisions", L"d.jsonl"},
                                                                    {L"--forward", L"tcp://h:514"},
                                                                    {L"--verdict", L"block"}}) {
        std::vector<std::wstring> arguments = {L"--uninstall-cleanup"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        EXPECT_FALSE(AgentOptions::parse(arguments, options, error));
        EXPECT_NE(error.find(L"--uninstall-cleanup takes only"), std::wstring::npos);
    }
}

}  // namespace
