// End to end, in separate processes: dlp-browser loads the real component
// (dlpfirefox.dll) and runs requests; dlp-test-agent serves the agent's
// connector pipe DLPFFConnectorPipe_1 (and, where a test asks, the log server
// pipe IPCLogServer) and records what it received. The test reads the host's
// JSON lines and the agent's record.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dlp/HexCodec.h"
#include "tests/FirefoxExtension/CoordinatorTestSupport.h"
#include "tests/dlp/DLPTestSupport.h"
#include "tests/e2e/AgentProcess.h"
#include "tests/host/HostProcess.h"
#include "tests/host/JsonLine.h"
#include "util/ScopedHandle.h"

namespace {

using quarl_test::kDeadlineMs;
using quarl_test::narrow;

constexpr uint64_t kAbort = 0x80004004u;  // NS_ERROR_ABORT
const std::vector<std::string> kFullResponse = {"OnStartRequest", "OnDataAvailable",
                                                "OnStopRequest"};

std::string hexOf(const std::string& text) {
    return narrow(quarl_dlp::hexEncode(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string lower(std::string text) {
    for (char& c : text) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return text;
}

class EndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        record_ = std::wstring(temp) + quarl_test::uniqueName(L"record.jsonl");
    }
    void TearDown() override { DeleteFileW(record_.c_str()); }

    std::vector<std::string> agentArgs(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--content-dir", narrow(directory_.path()),
                                         "--install-dir",
                                         narrow(quarl_test::testInstallDirectory())};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    static HostRun browse(std::vector<std::string> args) {
        std::vector<std::string> all = {"--module", HostProcess::binDirectory() + "dlpfirefox.dll"};
        all.insert(all.end(), args.begin(), args.end());
        HostRun run = HostProcess::run(all);
        EXPECT_TRUE(run.finished) << run.err;
        EXPECT_EQ(run.exitCode, 0u) << run.err;
        return run;
    }
    // The agent's record lines of one type.
    std::vector<JsonLine> recorded(const std::string& type) {
        std::ifstream in(narrow(record_));
        std::vector<JsonLine> lines;
        std::string line;
        while (std::getline(in, line)) {
            std::optional<JsonLine> parsed = JsonLine::parse(line);
            EXPECT_TRUE(parsed) << line;
            if (parsed && parsed->text("type") == type) {
                lines.push_back(*parsed);
            }
        }
        return lines;
    }

    quarl_test::ContentDirectory directory_;
    std::wstring record_;
};

TEST_F(EndToEndTest, ABlockedHttpsPostIsCancelledAndThePageHearsNothing) {
    // The key is configured in lower case; the content's description carries
    // it as upper-case hexadecimal.
    AgentProcess agent(agentArgs({"--block-if-contains", "4111", "--key", "a1b2c3"}), record_);
    ASSERT_TRUE(agent.ready());
    const HostRun run =
        browse({"--header", "Host: shop.test", "--header", "Content-Type: text/plain", "--body",
                "card 4111 1111", "POST", "https://shop.test/pay?x=1"});
    agent.stop();

    const std::vector<JsonLine> lines = run.jsonLines();
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_TRUE(lines[0].boolean("wrapped"));
    EXPECT_FALSE(lines[0].boolean("opened"));
    EXPECT_EQ(lines[0].number("cancelled"), kAbort);
    EXPECT_TRUE(lines[0].strings("listener").empty());
    EXPECT_EQ(lines[0].number("result"), 0u);

    const std::vector<JsonLine> scans = recorded("scan");
    ASSERT_EQ(scans.size(), 1u);
    const JsonLine& scan = scans[0];
    EXPECT_EQ(scan.text("contentName"), "HTTP-DATA");
    EXPECT_EQ(scan.text("content"),
              hexOf("POST /pay?x=1 HTTP/1.1\r\nHost: shop.test\r\nContent-Type: text/plain\r\n\r\n"
                    "card 4111 1111"));
    EXPECT_EQ(scan.text("key"), "A1B2C3");
    EXPECT_TRUE(scan.boolean("isComplete"));
    EXPECT_EQ(scan.text("url"), "https://shop.test/pay?x=1");
    EXPECT_TRUE(scan.boolean("sessionIssued"));
    EXPECT_TRUE(scan.boolean("processIsPipeClient"));
    const std::string application = lower(scan.text("applicationPath"));
    EXPECT_EQ(application, lower(scan.text("processImagePath")));
    EXPECT_NE(application.find("dlp-browser.exe"), std::string::npos) << application;
    EXPECT_EQ(scan.number("action"), 1u);
}

TEST_F(EndToEndTest, AllowedRequestsOpenWithTheWrapperAsTheListenersRequest) {
    AgentProcess agent(agentArgs({"--block-if-contains", "4111"}), record_);
    ASSERT_TRUE(agent.ready());
    const std::string script =
        HostProcess::writeTempFile("e2e-allowed.txt",
                                   "--body 'nothing to see' POST https://shop.test/a\n"
                                   "GET https://shop.test/b\n"
                                   "--sync --body hello PUT https://shop.test/c\n"
                                   "--sync --body 'card 4111' PUT https://shop.test/d\n");
    const HostRun run = browse({"--script", script});
    agent.stop();
    DeleteFileA(script.c_str());

    const std::vector<JsonLine> lines = run.jsonLines();
    ASSERT_EQ(lines.size(), 4u) << run.out;
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(lines[i].text("url"));
        EXPECT_TRUE(lines[i].boolean("wrapped"));
        EXPECT_TRUE(lines[i].boolean("opened"));
        EXPECT_TRUE(lines[i].isNull("cancelled"));
        EXPECT_EQ(lines[i].strings("listener"), kFullResponse);
        // The callbacks named the channel the page opened: the wrapper.
        EXPECT_EQ(lines[i].text("listener_request"), "page");
    }
    EXPECT_TRUE(lines[2].boolean("opened"));
    EXPECT_EQ(lines[2].number("result"), 0u);
    // A blocked synchronous open reports the abort, not a success.
    EXPECT_FALSE(lines[3].boolean("opened"));
    EXPECT_EQ(lines[3].number("cancelled"), kAbort);
    EXPECT_EQ(lines[3].number("result"), kAbort);
    for (const JsonLine& line : lines) {
        // Judged by the agent, allowed or blocked alike.
        EXPECT_EQ(line.text("scan"), "scanned");
        EXPECT_TRUE(line.isNull("agent_error"));
        EXPECT_TRUE(line.isNull("scan_status"));
    }

    const std::vector<JsonLine> scans = recorded("scan");
    ASSERT_EQ(scans.size(), 4u);
    EXPECT_EQ(scans[1].text("content"), hexOf("GET /b HTTP/1.1\r\n"));
    EXPECT_EQ(scans[2].text("content"), hexOf("PUT /c HTTP/1.1\r\nhello"));
}

TEST_F(EndToEndTest, PlainHttpIsNeverScanned) {
    AgentProcess agent(agentArgs({"--action", "1"}), record_);
    ASSERT_TRUE(agent.ready());
    const HostRun run = browse({"--body", "card 4111", "POST", "http://shop.test/pay"});
    agent.stop();
    const std::vector<JsonLine> lines = run.jsonLines();
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_FALSE(lines[0].boolean("wrapped"));
    EXPECT_TRUE(lines[0].boolean("opened"));
    EXPECT_EQ(lines[0].strings("listener"), kFullResponse);
    EXPECT_TRUE(lines[0].isNull("scan"));  // no component recorded anything
    EXPECT_TRUE(recorded("scan").empty());
}

TEST_F(EndToEndTest, WithNoAgentEveryRequestIsAllowedAndNoFileIsLeft) {
    const std::string script = HostProcess::writeTempFile(
        "e2e-no-agent.txt",
        "--body 'card 4111' POST https://shop.test/a\n--sync GET https://shop.test/b\n");
    const HostRun run = browse({"--script", script});
    DeleteFileA(script.c_str());
    const std::vector<JsonLine> lines = run.jsonLines();
    ASSERT_EQ(lines.size(), 2u) << run.out;
    for (const JsonLine& line : lines) {
        EXPECT_TRUE(line.boolean("wrapped"));
        EXPECT_TRUE(line.boolean("opened"));
        EXPECT_TRUE(line.isNull("cancelled"));
        // Not mistaken for a scanned request: the line says why it was not.
        EXPECT_EQ(line.text("scan"), "no_agent");
        EXPECT_EQ(line.number("scan_status"), 0x20030003u);  // the refused connect
    }
    EXPECT_TRUE(directory_.files().empty());
}

TEST_F(EndToEndTest, AnAgentThatDropsMidScanAllowsTheRequestAndTheFileIsDeleted) {
    AgentProcess agent(agentArgs({"--drop-mid-scan", "--action", "1"}), record_);
    ASSERT_TRUE(agent.ready());
    const HostRun run = browse({"--body", "card 4111", "POST", "https://shop.test/pay"});
    agent.stop();
    const std::vector<JsonLine> lines = run.jsonLines();
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_TRUE(lines[0].boolean("opened"));
    EXPECT_TRUE(lines[0].isNull("cancelled"));
    EXPECT_EQ(lines[0].text("scan"), "agent_disconnected");
    const std::vector<JsonLine> scans = recorded("scan");
    ASSERT_EQ(scans.size(), 1u);  // the agent read it, then dropped the client
    EXPECT_EQ(scans[0].text("content"), hexOf("POST /pay HTTP/1.1\r\ncard 4111"));
    EXPECT_TRUE(directory_.files().empty()) << "the unjudged content file was left";
}

TEST_F(EndToEndTest, TheLogServerReceivesTheComponentsStatements) {
    AgentProcess agent(agentArgs({"--log-server"}), record_);
    ASSERT_TRUE(agent.ready());
    const std::string script = HostProcess::writeTempFile(
        "e2e-log.txt",
        "GET https://shop.test/a\nGET https://shop.test/b\nGET https://shop.test/c\n");
    const HostRun run = browse({"--script", script});
    DeleteFileA(script.c_str());
    agent.stop();
    ASSERT_EQ(run.jsonLines().size(), 3u) << run.out;
    size_t fromComponent = 0;
    size_t channelTraces = 0;
    for (const JsonLine& log : recorded("log")) {
        EXPECT_EQ(log.text("logger"), "Firefox.FirefoxClient") << log.text("message");
        fromComponent += log.text("logger") == "Firefox.FirefoxClient" ? 1 : 0;
        channelTraces += log.text("message").rfind("HTTPChannel ctor called: 0x", 0) == 0 ? 1 : 0;
    }
    EXPECT_GT(fromComponent, 0u);
    EXPECT_GT(channelTraces, 0u);
}

}  // namespace
