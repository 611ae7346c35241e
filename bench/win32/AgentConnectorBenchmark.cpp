// Full scans against the agent's connector (in process, its own pipe names)
// from 1, 8 and 64 browser clients at once, each on its own thread: open
// session, a fresh 4 KiB content item written, scan, close session. The agent
// checks, reads and deletes every item. Prints the aggregate scans per second
// for each client count and its ratio to the single client's, measured in the
// same run, so a connector that degraded with many connections would show a
// falling ratio. Runs under Wine.
//
//   agent_connector_benchmark [SCANS_PER_CLIENT_COUNT]

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/Agent.h"
#include "agent/FixedVerdictScanner.h"
#include "bench/win32/BenchClock.h"
#include "dlp/DLPContent.h"
#include "dlp/DLPException.h"
#include "dlp/DLPFFClient.h"

namespace {

using quarl_bench::nowNs;

void fullScan(quarl_dlp::DLPFFClient& client, const std::string& body) {
    const std::wstring session = client.openSession();
    std::unique_ptr<quarl_dlp::DLPContent> content = client.createContent(L"HTTP-DATA");
    content->open();
    content->write(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    content->close(true);
    client.scan(session, *content, L"https://example.test/form");
    client.closeSession(session);
}

// Scans per second with `clients` clients sharing `scans` scans.
double scansPerSecond(const std::wstring& pipeName, size_t clients, int scans,
                      std::atomic<int>& failures) {
    std::vector<std::unique_ptr<quarl_dlp::DLPFFClient>> connected;
    for (size_t i = 0; i < clients; ++i) {
        connected.push_back(std::make_unique<quarl_dlp::DLPFFClient>(pipeName));
        std::wstring install;
        connected.back()->connectWithConfiguration(install);
    }
    const std::string body(4096, 'x');
    const int each = scans / static_cast<int>(clients) + 1;
    for (auto& c : connected) {
        fullScan(*c, body);  // warm-up
    }
    const double start = nowNs();
    std::vector<std::thread> threads;
    for (auto& c : connected) {
        threads.emplace_back([&, client = c.get()] {
            try {
                for (int k = 0; k < each; ++k) {
                    fullScan(*client, body);
                }
            } catch (const quarl_dlp::DLPException&) {
                ++failures;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const double seconds = (nowNs() - start) / 1e9;
    for (auto& c : connected) {
        c->disconnect();
    }
    return static_cast<double>(each) * static_cast<double>(clients) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const int scans = argc > 1 ? std::atoi(argv[1]) : 2000;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring id = std::to_wstring(GetCurrentProcessId());
    quarl_agent::Agent::Settings settings;
    settings.connectorPipe = L"\\\\.\\pipe\\quarl-bench-connector-" + id;
    settings.logPipe = L"\\\\.\\pipe\\quarl-bench-log-" + id;
    settings.contentDirectory = std::wstring(temp) + L"quarl-bench-content-" + id;
    quarl_agent::Agent agent(settings, std::make_unique<quarl_agent::FixedVerdictScanner>(0));
    std::wstring error;
    if (!agent.start(error)) {
        std::fwprintf(stderr, L"agent did not start: %ls\n", error.c_str());
        return 1;
    }
    const std::wstring pipeName = L"quarl-bench-connector-" + id;
    std::atomic<int> failures{0};
    std::printf("scans per client count: %d\n", scans);
    double single = 0;
    for (size_t clients : {1u, 8u, 64u}) {
        const double rate = scansPerSecond(pipeName, clients, scans, failures);
        if (clients == 1) {
            single = rate;
        }
        std::printf("%2u clients: %8.0f scans/s  (x%.2f of one client)\n",
                    static_cast<unsigned>(clients), rate, rate / single);
    }
    agent.stop();
    RemoveDirectoryW(settings.contentDirectory.c_str());
    if (failures != 0) {
        std::fprintf(stderr, "%d client threads failed\n", failures.load());
        return 1;
    }
    return 0;
}
