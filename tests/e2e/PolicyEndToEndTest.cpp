// End to end with the real agent: dlp-browser loads the real component
// (dlpfirefox.dll) and sends requests through it to dlp-agent.exe running
// the default policy, in separate processes. The test reads the browser's
// JSON lines and the agent's decisions and log files. The same agent serves
// a browser's Content Analysis client at the same time.

#include <windows.h>

#include <psapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/EngineScanner.h"
#include "tests/FirefoxExtension/CoordinatorTestSupport.h"
#include "tests/agent/contentanalysis/BrowserPipeClient.h"
#include "tests/engine/support/TestDocuments.h"
#include "tests/host/HostProcess.h"
#include "tests/host/JsonLine.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ProcessHandleCount.h"
#include "util/ScopedHandle.h"
#include "util/SecurityDescriptor.h"

namespace {

constexpr uint64_t kAbort = 0x80004004u;  // NS_ERROR_ABORT
constexpr DWORD kDeadlineMs = 20000;      // only a hang reaches it

std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> linesOf(const std::filesystem::path& path) {
    std::istringstream in(readAll(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool pipeExists(const wchar_t* path) {
    return WaitNamedPipeW(path, 1) || GetLastError() != ERROR_FILE_NOT_FOUND;
}

std::wstring quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

// The agent program that QUARL_E2E_AGENT names, or empty. The cross-bitness
// run names the 64-bit agent there, so that this 32-bit program, the 32-bit
// host and the 32-bit component meet a 64-bit agent.
std::wstring namedAgentProgram() {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"QUARL_E2E_AGENT", buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

std::wstring agentProgram() {
    const std::wstring named = namedAgentProgram();
    return named.empty() ? quarl_test::programDirectory() + L"\\dlp-agent.exe" : named;
}

// Whether a process runs under WoW64: a 32-bit process on 64-bit Windows.
bool underWow64(HANDLE process) {
    BOOL wow64 = FALSE;
    return IsWow64Process(process, &wow64) && wow64;
}

// dlp-agent.exe in the foreground, with its files in a folder of the test's
// own. Ended by its own handle: Wine delivers no console control event to a
// process on the test's console (see the agent's process tests), and each
// decision and log line is written whole when it happens, so the files are
// complete once the browser has had its answers.
class RealAgent {
  public:
    // The default policy's rules unless `policy` is given, and the browser's
    // loggers from `level` up (every level by default). `caPipe`: the Content
    // Analysis pipe's base name (for this user), or empty for none.
    explicit RealAgent(const std::filesystem::path& folder, const std::string& policy = "",
                       const std::wstring& caPipe = L"", const std::string& level = "FINEST")
        : folder_(folder) {
        std::filesystem::create_directories(contentDirectory());
        std::ofstream(policyFile(), std::ios::binary)
            << (policy.empty() ? std::string(quarl_agent::EngineScanner::defaultPolicyText())
                               : policy)
            << "\n[levels]\nDefaultLevel = \"" << level << "\"\n";
        const std::wstring contentAnalysis = caPipe.empty()
                                                 ? std::wstring(L" --content-analysis off")
                                                 : L" --content-analysis user --ca-pipe " + caPipe;
        const std::wstring caPath = caPipe.empty()
                                        ? std::wstring()
                                        : L"\\\\.\\pipe\\" + caPipe + L"." +
                                              quarl_util::SecurityDescriptor::currentUserSid();
        const std::wstring commandLine =
            quoted(agentProgram()) + L" --policy " + quoted(policyFile().wstring()) +
            L" --content-dir " + quoted(contentDirectory().wstring()) + L" --decisions " +
            quoted(decisionsFile().wstring()) + L" --log " + quoted(logFile().wstring()) +
            L" --install-dir " + quoted(quarl_test::testInstallDirectory()) + contentAnalysis;
        quarl_test::ChildProcess child =
            quarl_test::ChildProcess::start(commandLine, (folder_ / "stderr.txt").wstring());
        if (!child.handle.isValid()) {
            return;
        }
        process_ = std::move(child.handle);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
        while (std::chrono::steady_clock::now() < end &&
               WaitForSingleObject(process_.get(), 10) == WAIT_TIMEOUT) {
            if (pipeExists(L"\\\\.\\pipe\\DLPFFConnectorPipe_1") &&
                pipeExists(L"\\\\.\\pipe\\IPCLogServer") &&
                (caPath.empty() || pipeExists(caPath.c_str()))) {
                ready_ = true;
                break;
            }
        }
    }
    RealAgent(const RealAgent&) = delete;
    RealAgent& operator=(const RealAgent&) = delete;
    ~RealAgent() { stop(); }

    bool ready() const { return ready_; }
    HANDLE process() const { return process_.get(); }
    std::string errors() const { return readAll(folder_ / "stderr.txt"); }
    void stop() {
        if (process_.isValid()) {
            TerminateProcess(process_.get(), 0);
            WaitForSingleObject(process_.get(), kDeadlineMs);
            process_.reset();
        }
    }

    std::filesystem::path contentDirectory() const { return folder_ / "content"; }
    std::filesystem::path policyFile() const { return folder_ / "policy.toml"; }
    std::filesystem::path decisionsFile() const { return folder_ / "decisions.jsonl"; }
    std::filesystem::path logFile() const { return folder_ / "agent.log"; }

  private:
    std::filesystem::path folder_;
    quarl_util::ScopedHandle process_;
    bool ready_ = false;
};

class PolicyEndToEndTest : public ::testing::Test {
  protected:
    PolicyEndToEndTest() {
        folder_ = std::filesystem::temp_directory_path() /
                  ("quarl-e2e-policy-" + std::to_string(GetCurrentProcessId()) + "-" +
                   std::to_string(GetTickCount()));
        std::filesystem::create_directories(folder_);
    }
    ~PolicyEndToEndTest() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    std::filesystem::path folder_;
};

TEST_F(PolicyEndToEndTest, TheDefaultPolicyBlocksCardsAndKeysAndAllowsTheRest) {
    RealAgent agent(folder_);
    ASSERT_TRUE(agent.ready()) << agent.errors();
    if (!namedAgentProgram().empty()) {
        // The cross-bitness run: this side is 32-bit on a 64-bit system, the
        // agent a native 64-bit process.
        EXPECT_TRUE(underWow64(GetCurrentProcess()));
        EXPECT_FALSE(underWow64(agent.process()));
    }
    const std::filesystem::path script = folder_ / "requests.txt";
    std::ofstream(script, std::ios::binary)
        << "--header 'Content-Type: application/x-www-form-urlencoded' "
           "--body 'name=a&card=4111+1111+1111+1111' POST https://shop.test/pay\n"
           "--header 'Content-Type: application/x-www-form-urlencoded' "
           "--body 'name=a&card=4111+1111+1111+1112' POST https://shop.test/near-miss\n"
           "--header 'Content-Type: application/json' "
           "--body '{\"user\":\"a\",\"key\":\"AKIAIOSFODNN7EXAMPLE\"}' POST https://api.test/keys\n"
           "GET https://shop.test/page\n";
    const HostRun run = HostProcess::run(
        {"--module", HostProcess::binDirectory() + "dlpfirefox.dll", "--script", script.string()});
    EXPECT_TRUE(run.finished) << run.err;
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    agent.stop();

    const std::vector<JsonLine> lines = run.jsonLines();
    ASSERT_EQ(lines.size(), 4u) << run.out;
    const bool blocked[] = {true, false, true, false};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(lines[i].text("url"));
        EXPECT_TRUE(lines[i].boolean("wrapped"));
        EXPECT_EQ(lines[i].boolean("opened"), !blocked[i]);
        if (blocked[i]) {
            EXPECT_EQ(lines[i].number("cancelled"), kAbort);
            EXPECT_TRUE(lines[i].strings("listener").empty());
        } else {
            EXPECT_TRUE(lines[i].isNull("cancelled"));
        }
    }

    // One decision per request, in order, each with its rule and offsets.
    const std::vector<std::string> decisions = linesOf(agent.decisionsFile());
    ASSERT_EQ(decisions.size(), 4u) << readAll(agent.logFile());
    const std::vector<std::vector<std::string>> expected = {
        {"\"url\":\"https://shop.test/pay\"", "\"method\":\"POST\"", "\"verdict\":\"block\"",
         "\"id\":\"payment-cards\"", "\"scope\":\"body\",\"offset\":12,\"length\":19",
         "\"preview\":\"****1111\"", "\"action\":1"},
        {"\"url\":\"https://shop.test/near-miss\"", "\"verdict\":\"allow\"", "\"rules\":[]",
         "\"action\":0"},
        {"\"url\":\"https://api.test/keys\"", "\"verdict\":\"block\"", "\"id\":\"aws-access-keys\"",
         "\"detector\":\"aws-key\"",
         "\"scope\":\"body\",\"offset\":11,\"length\":20,\"preview\":\"AKIA****\"", "\"action\":1"},
        {"\"url\":\"https://shop.test/page\"", "\"method\":\"GET\"", "\"verdict\":\"allow\"",
         "\"action\":0"},
    };
    for (size_t i = 0; i < 4; ++i) {
        for (const std::string& part : expected[i]) {
            EXPECT_TRUE(has(decisions[i], part)) << part << " in " << decisions[i];
        }
        EXPECT_FALSE(has(decisions[i], "1111+1111+1111")) << decisions[i];
        EXPECT_FALSE(has(decisions[i], "AKIAIOSFODNN7EXAMPLE")) << decisions[i];
    }

    // The component's statements reached the agent's log.
    size_t fromComponent = 0;
    for (const std::string& line : linesOf(agent.logFile())) {
        fromComponent += has(line, "\tFirefox.FirefoxClient\t") ? 1 : 0;
    }
    EXPECT_GT(fromComponent, 0u) << readAll(agent.logFile());
    EXPECT_TRUE(std::filesystem::is_empty(agent.contentDirectory()));
}

TEST_F(PolicyEndToEndTest, TheComponentAndAContentAnalysisClientShareOneAgentAndOnePolicy) {
    namespace sdk = content_analysis::sdk;
    // Cards are blocked on the web and when pasted; a code name only warns,
    // and only when pasted.
    const std::string policy = R"(
[[rules]]
id = "cards"
name = "Payment cards"
detector = "card"
action = "block"
sources = ["web", "paste"]

[[rules]]
id = "falcon"
detector = "keywords"
words = ["falcon"]
action = "warn"
sources = ["paste"]
)";
    const std::wstring caPipe = L"quarl-e2e-ca-" + std::to_wstring(GetCurrentProcessId());
    RealAgent agent(folder_, policy, caPipe);
    ASSERT_TRUE(agent.ready()) << agent.errors();
    const std::filesystem::path script = folder_ / "requests.txt";
    std::ofstream(script, std::ios::binary)
        << "--header 'Content-Type: application/x-www-form-urlencoded' "
           "--body 'card=4111+1111+1111+1111' POST https://shop.test/pay\n"
           "--header 'Content-Type: application/x-www-form-urlencoded' "
           "--body 'note=falcon' POST https://shop.test/note\n";

    // The browser's Content Analysis client asks while dlp-browser runs.
    std::vector<sdk::ContentAnalysisResponse> answers;
    std::thread contentAnalysis([&] {
        quarl_test::BrowserPipeClient client;
        if (client.connect(L"\\\\.\\pipe\\" + caPipe + L"." +
                           quarl_util::SecurityDescriptor::currentUserSid()) !=
            PipeStatus::Success) {
            return;
        }
        int token = 0;
        for (const char* text : {"pay 4111111111111111", "the falcon", "hello"}) {
            const std::string name = "ca-" + std::to_string(++token);
            if (client.send(quarl_test::BrowserPipeClient::pasteRequest(name, text)) !=
                PipeStatus::Success) {
                return;
            }
            sdk::AgentToChrome reply;
            if (client.receive(reply) != PipeStatus::Success) {
                return;
            }
            answers.push_back(reply.response());
        }
    });
    const HostRun run = HostProcess::run(
        {"--module", HostProcess::binDirectory() + "dlpfirefox.dll", "--script", script.string()});
    contentAnalysis.join();
    EXPECT_TRUE(run.finished) << run.err;
    agent.stop();

    // The component: the card blocked, the code name (warn, and not a web
    // rule) let through.
    const std::vector<JsonLine> lines = run.jsonLines();
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_FALSE(lines[0].boolean("opened"));
    EXPECT_TRUE(lines[1].boolean("opened"));
    // Content Analysis: block, warn, allow.
    ASSERT_EQ(answers.size(), 3u) << readAll(agent.logFile());
    const sdk::ContentAnalysisResponse::Result::TriggeredRule::TriggeredAction expected[] = {
        sdk::ContentAnalysisResponse::Result::TriggeredRule::BLOCK,
        sdk::ContentAnalysisResponse::Result::TriggeredRule::WARN};
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_EQ(answers[i].results(0).triggered_rules_size(), 1) << i;
        EXPECT_EQ(answers[i].results(0).triggered_rules(0).action(), expected[i]);
    }
    EXPECT_EQ(answers[0].results(0).triggered_rules(0).rule_name(), "Payment cards");
    EXPECT_EQ(answers[2].results(0).triggered_rules_size(), 0);

    // One decisions file with both, each with its source.
    const std::vector<std::string> decisions = linesOf(agent.decisionsFile());
    ASSERT_EQ(decisions.size(), 5u) << readAll(agent.logFile());
    size_t web = 0;
    size_t paste = 0;
    for (const std::string& line : decisions) {
        web += has(line, "\"source\":\"web\"") ? 1 : 0;
        paste += has(line, "\"source\":\"paste\"") ? 1 : 0;
        EXPECT_FALSE(has(line, "4111111111111111")) << line;
        EXPECT_FALSE(has(line, "1111+1111+1111")) << line;
    }
    EXPECT_EQ(web, 2u);
    EXPECT_EQ(paste, 3u);
}

TEST_F(PolicyEndToEndTest, BlocksAnUploadedDocumentHoldingACardAndNamesItsEntry) {
    RealAgent agent(folder_);
    ASSERT_TRUE(agent.ready()) << agent.errors();
    // The same .docx with and without the card (split across Word runs),
    // each sent as a multipart file part, as a page's upload form does.
    const auto upload = [this](const std::string& name, const std::string& card) {
        const std::string part =
            "--QuarlBoundary\r\nContent-Disposition: form-data; name=\"file\"; "
            "filename=\"report.docx\"\r\nContent-Type: application/vnd.openxmlformats-"
            "officedocument.wordprocessingml.document\r\n\r\n" +
            quarl_agent_test::docx({{"Quarterly report"}, {"Card: ", card, " thanks"}}) +
            "\r\n--QuarlBoundary--\r\n";
        const std::filesystem::path file = folder_ / name;
        std::ofstream(file, std::ios::binary) << part;
        return file.string();
    };
    const std::filesystem::path script = folder_ / "requests.txt";
    std::ofstream(script, std::ios::binary)
        << "--header 'Content-Type: multipart/form-data; boundary=QuarlBoundary' --body-file '"
        << upload("with-card.bin", "4111 1111 1111 1111")
        << "' POST https://files.test/upload\n"
           "--header 'Content-Type: multipart/form-data; boundary=QuarlBoundary' --body-file '"
        << upload("without.bin", "on file") << "' POST https://files.test/upload-clean\n";
    const HostRun run = HostProcess::run(
        {"--module", HostProcess::binDirectory() + "dlpfirefox.dll", "--script", script.string()});
    EXPECT_TRUE(run.finished) << run.err;
    agent.stop();

    const std::vector<JsonLine> lines = run.jsonLines();
    ASSERT_EQ(lines.size(), 2u) << run.out << run.err;
    EXPECT_FALSE(lines[0].boolean("opened"));
    EXPECT_EQ(lines[0].number("cancelled"), kAbort);
    EXPECT_TRUE(lines[1].boolean("opened"));
    const std::vector<std::string> decisions = linesOf(agent.decisionsFile());
    ASSERT_EQ(decisions.size(), 2u) << readAll(agent.logFile());
    for (const char* part :
         {"\"verdict\":\"block\"", "\"id\":\"payment-cards\"",
          "\"scope\":\"body\",\"path\":\"report.docx/word/document.xml\",\"offset\":23"}) {
        EXPECT_TRUE(has(decisions[0], part)) << part << " in " << decisions[0];
    }
    EXPECT_FALSE(has(decisions[0], "4111 1111")) << decisions[0];
    EXPECT_TRUE(has(decisions[1], "\"verdict\":\"allow\"")) << decisions[1];
    EXPECT_TRUE(has(decisions[1], "\"notes\":[]")) << decisions[1];
}

// What a process holds at one moment of the soak below.
struct Holdings {
    long handles = 0;
    long threads = 0;
    size_t privateBytes = 0;
};

Holdings holdingsOf(HANDLE process) {
    Holdings h;
    h.handles = quarl_test::processHandleCount(process);
    h.threads = quarl_test::processThreadCount(GetProcessId(process));
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(process, &counters, sizeof counters)) {
        h.privateBytes = counters.PagefileUsage;  // Wine's private bytes
    }
    return h;
}

// Counts the lines that a growing file holds, reading only what is new.
class LineCounter {
  public:
    explicit LineCounter(const std::wstring& path) : path_(path) {}
    size_t lines() {
        if (!file_.isValid()) {
            file_ = quarl_util::ScopedHandle(
                CreateFileW(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        }
        char buffer[65536];
        DWORD got = 0;
        while (file_.isValid() && ReadFile(file_.get(), buffer, sizeof buffer, &got, nullptr) &&
               got > 0) {
            lines_ += static_cast<size_t>(std::count(buffer, buffer + got, '\n'));
        }
        return lines_;
    }

  private:
    std::wstring path_;
    quarl_util::ScopedHandle file_;
    size_t lines_ = 0;
};

// A soak through the real component in dlp-browser and the real agent, each
// in its own process: 10,000 requests, every other one with a card. Both
// processes are sampled while the host runs, once its first requests have
// made what is made once, and again near the end: their handles, threads
// and private bytes stay flat, every verdict is the policy's, and no content
// file is left. Its own test entry, as it runs for a while.
TEST_F(PolicyEndToEndTest, SoakOfTenThousandRequestsLeavesBothProcessesFlat) {
    constexpr size_t kRequests = 10000;
    constexpr size_t kWarmedUp = 1000;
    constexpr size_t kLate = kRequests - 2000;  // room for the sample to finish
    constexpr long kHandleNoise = 20;           // far below one per request
    constexpr long kThreadNoise = 2;
    constexpr size_t kPrivateBytesNoise = 16u << 20;
    RealAgent agent(folder_, "", L"", "INFO");
    ASSERT_TRUE(agent.ready()) << agent.errors();
    const std::filesystem::path script = folder_ / "soak.txt";
    {
        std::ofstream out(script, std::ios::binary);
        for (size_t i = 0; i < kRequests; ++i) {
            out << "--header 'Content-Type: application/x-www-form-urlencoded' --body "
                << (i % 2 == 0 ? "'name=a&card=4111+1111+1111+1111' POST https://shop.test/pay\n"
                               : "'name=a&note=hello' POST https://shop.test/note\n");
        }
    }
    const std::wstring output = (folder_ / "host-out.txt").wstring();
    quarl_test::ChildProcess host = quarl_test::ChildProcess::start(
        quoted(quarl_test::programDirectory() + L"\\dlp-browser.exe") + L" --module " +
            quoted(quarl_test::programDirectory() + L"\\dlpfirefox.dll") + L" --script " +
            quoted(script.wstring()),
        output);
    ASSERT_TRUE(host.handle.isValid()) << host.error;

    LineCounter counter(output);
    std::vector<std::pair<Holdings, Holdings>> samples;  // host, agent
    for (size_t next : {kWarmedUp, kLate}) {
        while (counter.lines() < next &&
               WaitForSingleObject(host.handle.get(), 20) == WAIT_TIMEOUT) {
        }
        ASSERT_EQ(WaitForSingleObject(host.handle.get(), 0), WAIT_TIMEOUT)
            << "the host ended after " << counter.lines() << " lines";
        samples.emplace_back(holdingsOf(host.handle.get()), holdingsOf(agent.process()));
    }
    ASSERT_EQ(WaitForSingleObject(host.handle.get(), 10 * 60 * 1000), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    GetExitCodeProcess(host.handle.get(), &exitCode);
    EXPECT_EQ(exitCode, 0u);
    agent.stop();

    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side == 0 ? "dlp-browser" : "dlp-agent");
        const Holdings& early = side == 0 ? samples[0].first : samples[0].second;
        const Holdings& late = side == 0 ? samples[1].first : samples[1].second;
        ASSERT_GT(early.handles, 0) << "the handles cannot be counted";
        EXPECT_LE(late.handles - early.handles, kHandleNoise);
        EXPECT_LE(late.threads - early.threads, kThreadNoise);
        EXPECT_LE(late.privateBytes, early.privateBytes + kPrivateBytesNoise);
    }
    const std::vector<std::string> lines = linesOf(output);
    ASSERT_EQ(lines.size(), kRequests);
    size_t wrong = 0;
    for (size_t i = 0; i < kRequests; ++i) {
        const std::optional<JsonLine> line = JsonLine::parse(lines[i]);
        wrong += line && line->boolean("opened") == (i % 2 == 1) ? 0 : 1;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(linesOf(agent.decisionsFile()).size(), kRequests);
    EXPECT_TRUE(std::filesystem::is_empty(agent.contentDirectory()));
}

}  // namespace
