// dlp-agent.exe as a program: as a Windows service started and stopped with
// `net`, in the foreground stopped with Ctrl+Break, and its command line.
// These bind the agent's fixed pipe names.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agent/ServiceHost.h"
#include "dlp/DLPContent.h"
#include "dlp/DLPFFClient.h"
#include "logging/IPCLoggerController.h"
#include "tests/agent/AgentTestSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "util/QuoteArgument.h"
#include "util/ScopedHandle.h"
#include "util/SecurityDescriptor.h"

namespace {

using quarl_dlp::DLPFFClient;
using quarl_dlp::ScanVerdict;
using quarl_test::narrow;
using quarl_test::TempTree;
using quarl_util::ScopedHandle;

constexpr DWORD kDeadlineMs = 20000;  // only a hang reaches it

using quarl_test::eventually;

std::wstring binDirectory() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, length);
    return text.substr(0, text.rfind(L'\\'));
}

std::wstring agentExe() {
    return binDirectory() + L"\\dlp-agent.exe";
}

using Process = quarl_test::ChildProcess;

// Starts `commandLine`; standard output and error go to `output` when given.
Process start(const std::wstring& commandLine, DWORD flags = 0, const std::wstring& output = L"") {
    return Process::start(commandLine, output, flags);
}

// The exit code, or -1 when it did not end within the deadline.
long waitForExit(Process& process) {
    if (!process.handle.isValid() ||
        WaitForSingleObject(process.handle.get(), kDeadlineMs) != WAIT_OBJECT_0) {
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process.handle.get(), &code);
    return static_cast<long>(code);
}

long run(const std::wstring& commandLine, const std::wstring& output = L"") {
    Process process = start(commandLine, 0, output);
    return waitForExit(process);
}

std::wstring q(const std::wstring& text) {
    return quarl_util::quoteArgument(text);
}

bool pipeExists(const wchar_t* path) {
    return WaitNamedPipeW(path, 1) || GetLastError() != ERROR_FILE_NOT_FOUND;
}

quarl_dlp::DLPTimeouts shortTimeouts() {
    quarl_dlp::DLPTimeouts t;
    t.connectMs = kDeadlineMs;
    t.sessionMs = kDeadlineMs;
    t.browserConfigurationMs = kDeadlineMs;
    t.requestMs = kDeadlineMs;
    return t;
}

ScanVerdict fullScan(DLPFFClient& c, const std::string& data) {
    const std::wstring session = c.openSession();
    std::unique_ptr<quarl_dlp::DLPContent> content = c.createContent(L"HTTP-DATA");
    content->open();
    content->write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    content->close(true);
    const ScanVerdict verdict = c.scan(session, *content, L"https://x.test/");
    c.closeSession(session);
    return verdict;
}

BOOL WINAPI ignoreControl(DWORD) {
    return TRUE;
}

constexpr const wchar_t* kConnector = L"\\\\.\\pipe\\DLPFFConnectorPipe_1";
constexpr const wchar_t* kLogPipe = L"\\\\.\\pipe\\IPCLogServer";
constexpr const wchar_t* kSystemContentAnalysis =
    L"\\\\.\\pipe\\ProtectedPrefix\\Administrators\\path_system";

std::wstring userContentAnalysis() {
    return L"\\\\.\\pipe\\path_user." + quarl_util::SecurityDescriptor::currentUserSid();
}

class AgentProcessTest : public ::testing::Test {
  protected:
    AgentProcessTest() : tree_(L"process") {
        content_ = tree_.makeDirectory(L"content");
        log_ = tree_.path(L"agent.log");
        decisions_ = tree_.path(L"decisions.jsonl");
    }
    std::wstring options(const wchar_t* verdict) const {
        return L" --verdict " + std::wstring(verdict) + L" --content-dir " + q(content_) +
               L" --log " + q(log_) + L" --decisions " + q(decisions_) + L" --install-dir " +
               q(L"C:\\Quarl DLP");
    }
    // Scans once as the browser would and forwards one statement.
    void useTheAgent(const ScanVerdict& expected) {
        {
            DLPFFClient client(DLPFFClient::connectorPipeName(), shortTimeouts());
            std::wstring install;
            client.connectWithConfiguration(install);
            EXPECT_EQ(install, L"C:\\Quarl DLP");
            EXPECT_EQ(fullScan(client, "POST / HTTP/1.1\r\n\r\nx=1"), expected);
            EXPECT_TRUE(tree_.entries(L"content").empty());
        }
        IPCLoggerController controller;
        controller.log(L"process.test", 6, L"from the test", L"P.cpp", 5);
        EXPECT_TRUE(eventually([&] {
            return quarl_test::readWholeFile(log_).find(
                       "\tprocess.test\tSEVERE\tfrom the test\tP.cpp:5") != std::string::npos;
        }));
    }

    TempTree tree_;
    std::wstring content_;
    std::wstring log_;
    std::wstring decisions_;
};

TEST_F(AgentProcessTest, RunsAsAServiceStartedAndStoppedWithNet) {
    ASSERT_EQ(run(q(agentExe()) + L" --install-service" + options(L"block")), 0);
    struct Uninstall {
        ~Uninstall() { run(q(agentExe()) + L" --uninstall-service"); }
    } uninstall;
    ASSERT_EQ(run(L"net.exe start QuarlDLPAgent"), 0);
    // Wine's net returns once the service process runs, maybe before its pipes.
    ASSERT_TRUE(eventually([] { return pipeExists(kConnector); }))
        << quarl_test::readWholeFile(log_);
    // As the service, the browsers' Content Analysis pipe is the system-wide one.
    EXPECT_TRUE(eventually([] { return pipeExists(kSystemContentAnalysis); }));
    EXPECT_FALSE(pipeExists(userContentAnalysis().c_str()));
    useTheAgent(ScanVerdict{1, 0});
    EXPECT_EQ(run(L"net.exe stop QuarlDLPAgent"), 0);
    EXPECT_TRUE(eventually([] { return !pipeExists(kConnector) && !pipeExists(kLogPipe); }));
    const std::string log = quarl_test::readWholeFile(log_);
    EXPECT_NE(log.find("\tAgent started\t"), std::string::npos);
    EXPECT_NE(log.find("\tAgent stopped\t"), std::string::npos);
    EXPECT_NE(quarl_test::readWholeFile(decisions_).find("\"action\":1"), std::string::npos);
}

TEST_F(AgentProcessTest, RunsInTheForegroundUntilCtrlBreak) {
    // Ctrl+Break reaches only processes on the sender's console: the test
    // makes one when it has none (under CTest it has none), and the agent
    // shares it.
    const bool ownConsole = GetConsoleWindow() == nullptr && AllocConsole();
    struct FreeOwnConsole {
        bool own;
        ~FreeOwnConsole() {
            if (own) {
                FreeConsole();
            }
        }
    } freeConsole{ownConsole};
    // The event for the whole console reaches the test too: it ignores it.
    SetConsoleCtrlHandler(ignoreControl, TRUE);
    struct RemoveHandler {
        ~RemoveHandler() { SetConsoleCtrlHandler(ignoreControl, FALSE); }
    } removeHandler;
    Process agent = start(q(agentExe()) + options(L"allow"), 0, tree_.path(L"stderr.txt"));
    ASSERT_TRUE(agent.handle.isValid());
    ASSERT_TRUE(eventually([] { return pipeExists(kConnector); }));
    // In the foreground, the browsers' Content Analysis pipe is this user's.
    EXPECT_TRUE(eventually([] { return pipeExists(userContentAnalysis().c_str()); }));
    EXPECT_FALSE(pipeExists(kSystemContentAnalysis));
    useTheAgent(ScanVerdict{0, 0});
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, agent.id) &&
        !GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
        const DWORD error = GetLastError();
        TerminateProcess(agent.handle.get(), 9);
        waitForExit(agent);
        // Wine 8 refuses console control events on the consoles it gives a
        // test (error 12); on Windows the agent's handler runs as on Ctrl+C.
        GTEST_SKIP() << "no console control event (error " << error
                     << ", console made by the test: " << ownConsole << ")";
    }
    const long code = waitForExit(agent);
    if (code == -1) {
        TerminateProcess(agent.handle.get(), 9);
        waitForExit(agent);
    }
    EXPECT_EQ(code, 0);
    EXPECT_NE(quarl_test::readWholeFile(log_).find("\tAgent stopped\t"), std::string::npos);
    EXPECT_FALSE(pipeExists(kConnector));
}

TEST_F(AgentProcessTest, CommandLine) {
    const std::wstring out = tree_.path(L"out.txt");
    EXPECT_EQ(run(q(agentExe()) + L" --help", out), 0);
    EXPECT_NE(quarl_test::readWholeFile(out).find("Examples:"), std::string::npos);
    EXPECT_EQ(run(q(agentExe()) + L" --version", out), 0);
    EXPECT_EQ(quarl_test::readWholeFile(out).rfind("dlp-agent 0.", 0), 0u);
    EXPECT_EQ(run(q(agentExe()) + L" --content-dir", out), 2);  // usage, never a verdict
    EXPECT_EQ(quarl_test::readWholeFile(out).find("option --content-dir needs a value"), 11u);
    // A policy with an error: the agent does not start, and says where.
    const std::wstring policy = tree_.path(L"bad.toml");
    ASSERT_TRUE(quarl_test::writeWholeFile(policy, quarl_test::bytesOf("[levels]\nx = LOUD\n")));
    EXPECT_EQ(run(q(agentExe()) + L" --policy " + q(policy) + L" --log " + q(log_), out), 3);
    const std::string said = quarl_test::readWholeFile(out);
    EXPECT_NE(said.find("line 2, column 5: unknown level \"LOUD\""), std::string::npos) << said;
    // Said once on the console, not once more as an echoed log record.
    EXPECT_EQ(said.find("Agent not started"), std::string::npos) << said;
    EXPECT_EQ(said.find("not started"), said.rfind("not started")) << said;
    EXPECT_NE(quarl_test::readWholeFile(log_).find("Agent not started"), std::string::npos);
}

TEST_F(AgentProcessTest, CheckAndScanWithoutABrowser) {
    const std::wstring out = tree_.path(L"out.txt");
    const std::wstring good = tree_.path(L"good.toml");
    const std::wstring bad = tree_.path(L"rules.toml");
    const std::wstring request = tree_.path(L"request.txt");
    const std::wstring body = tree_.path(L"body.json");
    ASSERT_TRUE(quarl_test::writeWholeFile(
        good, quarl_test::bytesOf("[levels]\nDefaultLevel = \"INFO\"\n[[rules]]\nid = \"c\"\n"
                                  "detector = \"card\"\naction = \"block\"\n")));
    ASSERT_TRUE(quarl_test::writeWholeFile(
        bad, quarl_test::bytesOf("[[rules]]\nid = \"c\"\ndetector = \"cardz\"\n")));
    ASSERT_TRUE(quarl_test::writeWholeFile(
        request, quarl_test::bytesOf("POST /pay HTTP/1.1\r\nHost: shop.test\r\nContent-Type: "
                                     "text/plain\r\n\r\ncard 4111 1111 1111 1111")));
    ASSERT_TRUE(quarl_test::writeWholeFile(
        body, quarl_test::bytesOf("{\"note\":\"card 4111 1111 1111 1112\"}")));
    const std::wstring exe = q(agentExe());
    const std::wstring kUnknown = L"line 3, column 12: unknown detector \"cardz\"";

    EXPECT_EQ(run(exe + L" --check " + q(good), out), 0);
    EXPECT_NE(quarl_test::readWholeFile(out).find("is valid: policy \"\", 1 rules, 1 log levels"),
              std::string::npos)
        << quarl_test::readWholeFile(out);
    EXPECT_EQ(run(exe + L" --check " + q(bad), out), 3);
    EXPECT_NE(quarl_test::readWholeFile(out).find(narrow(kUnknown)), std::string::npos)
        << quarl_test::readWholeFile(out);

    // The default policy blocks the card; the decision line holds its preview only.
    EXPECT_EQ(run(exe + L" --scan " + q(request), out), 1);
    std::string line = quarl_test::readWholeFile(out);
    EXPECT_NE(line.find("\"url\":\"https://shop.test/pay\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"id\":\"payment-cards\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"preview\":\"****1111\""), std::string::npos) << line;
    EXPECT_EQ(line.find("4111 1111"), std::string::npos) << line;
    EXPECT_EQ(run(exe + L" --scan " + q(body) + L" --content-type application/json --url " +
                      L"https://api.test/notes --policy " + q(good),
                  out),
              0);
    line = quarl_test::readWholeFile(out);
    EXPECT_NE(line.find("\"url\":\"https://api.test/notes\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"verdict\":\"allow\""), std::string::npos) << line;

    // The agent does not start on a policy whose rules have an error.
    EXPECT_EQ(run(exe + L" --policy " + q(bad) + L" --log " + q(log_), out), 3);
    EXPECT_NE(quarl_test::readWholeFile(out).find(narrow(kUnknown)), std::string::npos)
        << quarl_test::readWholeFile(out);
    EXPECT_FALSE(pipeExists(kConnector));
}

}  // namespace
