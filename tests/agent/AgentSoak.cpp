/*
 * Runs a real agent inside the test process and loads it through its two pipes, so one reading of
 * the process counters covers agent and clients together. The constructor settles the pipe names
 * and starts the agent; the load methods then connect by those names, so they need a start that
 * succeeded. One load keeps its clients connected and scans in parallel rounds, the other opens
 * and ends connections one by one. Both return counter samples taken while none of their own
 * worker threads run, and report wrong or failed work through an out parameter.
 */
#include "tests/agent/AgentSoak.h"

// psapi.h needs the types of windows.h first.
#include <psapi.h>

#include <atomic>
#include <thread>
#include <utility>

#include "agent/EngineScanner.h"
#include "dlp/DLPContent.h"
#include "dlp/DLPException.h"
#include "dlp/DLPFFClient.h"
#include "ipc/ClientPipeConnection.h"
#include "ipc/IPCConnectMarshallable.h"
#include "ipc/IPCEnvelopeCodec.h"
#include "tests/dlp/DLPTestSupport.h"
#include "tests/support/ProcessHandleCount.h"

namespace quarl_test {

namespace {

constexpr DWORD kWaitMs = kDeadlineMs;  // only a hang reaches it
// Ends after twelve card digits; scanOnce appends the last four, which decide whether the number
// is valid.
constexpr const char* kHead =
    "POST /pay HTTP/1.1\r\nHost: shop.test\r\nContent-Type: "
    "application/x-www-form-urlencoded\r\n\r\nname=a&card=4111+1111+1111+";

// One full scan; true when the verdict is the policy's: a valid card number
// (1111) blocks, an invalid one (1112) does not.
bool scanOnce(quarl_dlp::DLPFFClient& client, size_t n) {
    // Even n carries the card: n = 0 sends 1111 and expects {1, 0}, n = 1 sends 1112 and expects
    // {0, 0}.
    const bool card = n % 2 == 0;
    const std::string body = std::string(kHead) + (card ? "1111" : "1112");
    try {
        const std::wstring session = client.openSession();
        std::unique_ptr<quarl_dlp::DLPContent> content = client.createContent(L"HTTP-DATA");
        content->open();
        content->write(reinterpret_cast<const uint8_t*>(body.data()), body.size());
        content->close(true);
        const quarl_dlp::ScanVerdict verdict =
            client.scan(session, *content, L"https://shop.test/pay/" + std::to_wstring(n));
        client.closeSession(session);
        return verdict == quarl_dlp::ScanVerdict{card ? 1 : 0, 0};
    } catch (const quarl_dlp::DLPException&) {
        // An exception that leaves a std::thread function ends the process, so a failed request
        // becomes a false result here.
        return false;
    }
}

// Null when the connection or its configuration fails; callers must test for it.
std::unique_ptr<quarl_dlp::DLPFFClient> connected(const std::wstring& pipeName) {
    auto client = std::make_unique<quarl_dlp::DLPFFClient>(pipeName, testTimeouts());
    std::wstring install;
    try {
        client->connectWithConfiguration(install);
    } catch (const quarl_dlp::DLPException&) {
        return nullptr;
    }
    return client;
}

// A log client's whole life: connect, its connect message, gone.
bool logConnectionOnce(const std::wstring& path) {
    ClientPipeConnection pipe;
    if (pipe.connect(path) != PipeStatus::Success) {
        return false;
    }
    auto connect = std::make_unique<IPCConnectMarshallable>();
    connect->setConnectionID(L"soak");
    const bool sent =
        pipe.write(*IPCEnvelopeCodec::encode(std::move(connect)), kWaitMs) == PipeStatus::Success;
    pipe.disconnect();
    return sent;
}

}  // namespace

AgentSoak::AgentSoak(const std::wstring& folder) {
    // The process ID keeps processes running at the same time apart; two objects alive in one
    // process would ask for the same names.
    const std::wstring tag = std::to_wstring(GetCurrentProcessId());
    connectorName_ = L"quarl-soak-" + tag + L"-connector";
    logName_ = L"quarl-soak-" + tag + L"-log";
    contentDirectory_ = folder + L"\\content";
    quarl_agent::Agent::Settings settings;
    // The members hold bare names because DLPFFClient is given one; the log pipe is opened by full
    // path, so its prefix is added at each use.
    settings.connectorPipe = L"\\\\.\\pipe\\" + connectorName_;
    settings.logPipe = L"\\\\.\\pipe\\" + logName_;
    settings.contentDirectory = contentDirectory_;
    settings.logFile = folder + L"\\agent.log";
    settings.makeScanner = [](quarl_agent::AgentLog&, std::wstring&) {
        return std::make_unique<quarl_agent::EngineScanner>(
            quarl_agent::EngineScanner::loadDefault());
    };
    agent_ = std::make_unique<quarl_agent::Agent>(settings, nullptr);
    std::wstring error;
    running_ = agent_->start(error);
}

AgentSoak::~AgentSoak() {
    if (agent_) {
        agent_->stop();
    }
}

AgentSoak::Sample AgentSoak::sample(size_t done) {
    Sample s;
    s.done = done;
    s.handles = processHandleCount();
    s.threads = processThreadCount();
    // PagefileUsage: private bytes, which Wine takes from the Linux
    // process's anonymous memory (its PrivateUsage stays 0).
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    // When the call fails, privateBytes stays 0.
    if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        s.privateBytes = counters.PagefileUsage;
    }
    return s;
}

// Both clients and every must be at least 1: with every at 0, done would never grow and the loop
// would not end.
std::vector<AgentSoak::Sample> AgentSoak::requests(size_t total, size_t clients, size_t every,
                                                   size_t& wrong) {
    std::vector<std::unique_ptr<quarl_dlp::DLPFFClient>> pool;
    for (size_t i = 0; i < clients; ++i) {
        pool.push_back(connected(connectorName_));
        if (!pool.back()) {
            // A single client that cannot connect makes the whole run count as wrong, with no
            // samples.
            wrong = total;
            return {};
        }
    }
    std::vector<Sample> samples;
    std::atomic<size_t> bad{0};
    for (size_t done = 0; done < total;) {
        // The last round may be shorter: total 500 with every 200 runs 200, 200 and 100.
        const size_t round = std::min(every, total - done);
        std::vector<std::thread> threads;
        for (size_t c = 0; c < clients; ++c) {
            // c is copied because the loop goes on changing it; what is captured by reference
            // outlives the threads, which are joined below.
            threads.emplace_back([&, c] {
                // Clients take turns by stride: with 4 clients and a round of 200, client 1 sends
                // n = 1, 5, ... 197. Adding done keeps numbers unique across rounds.
                for (size_t n = c; n < round; n += clients) {
                    bad += scanOnce(*pool[c], done + n) ? 0 : 1;
                }
            });
        }
        for (auto& t : threads) {
            // Joining before the sample keeps the workers out of its thread count.
            t.join();
        }
        done += round;
        samples.push_back(sample(done));
    }
    wrong = bad;
    return samples;
}

std::vector<AgentSoak::Sample> AgentSoak::churn(size_t total, size_t& wrong) {
    wrong = 0;
    std::vector<Sample> samples{sample(0)};
    for (size_t i = 0; i < total; ++i) {
        {
            std::unique_ptr<quarl_dlp::DLPFFClient> client = connected(connectorName_);
            // A null client skips the scan and counts as one wrong; with the log connection, a
            // pass can add up to two.
            wrong += client && scanOnce(*client, i) ? 0 : 1;
        }
        wrong += logConnectionOnce(L"\\\\.\\pipe\\" + logName_) ? 0 : 1;
    }
    // The agent frees an ended connection when it accepts the next one, so
    // one more connection (then gone) lets it take back the last of them.
    for (DWORD waited = 0; agent_->liveConnectorConnections() != 0 && waited < kWaitMs;
         waited += 10) {
        // After kWaitMs the wait gives up without an error, and connections still held show in the
        // last sample.
        Sleep(10);
    }
    connected(connectorName_).reset();
    logConnectionOnce(L"\\\\.\\pipe\\" + logName_);
    // Nothing here polls for the end of these last two connections, so a fixed pause gives the
    // agent time to notice it.
    Sleep(200);
    samples.push_back(sample(total));
    return samples;
}

}  // namespace quarl_test
