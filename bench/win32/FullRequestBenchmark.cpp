// What a user waits for per request, against its floor: one full request as
// the component makes it (the open-session request sent, a new content file
// of a 4 KiB body created, written masked and closed while the agent answers, the scan, and the
// close-session that the client's listener sends after handing the verdict over) against the real
// Agent with the default policy and a decisions file, against the test agent (which only reads and
// deletes the file), and against the full-request floor: a bare program doing the irreducible calls
// alone. The floor's client creates a new file, writes the body masked, closes it and sends one
// request of the scan's size on a message-mode pipe; its peer thread opens the file (delete on
// close), reads it, closes it and answers. All in this process; rounds interleave the four (the
// floor by a synchronous client and by one with a posted read), each round's ratios are to that
// round's faster floor and to the test agent. Runs under Wine; prints each
// round, then the min and median of the ratios.
//
//   full_request_benchmark [REQUESTS [ROUNDS]]
//
// The measured loops lie between the trace marks "quarl-bench-request-real-"
// and "quarl-bench-request-test-" "begin" and "end", and those of the floors
// (see IPCEchoRoundTrip.h).

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/Agent.h"
#include "agent/EngineScanner.h"
#include "bench/win32/BenchClock.h"
#include "bench/win32/IPCEchoRoundTrip.h"
#include "bench/win32/RoundFigures.h"
#include "bench/win32/TraceMarker.h"
#include "dlp/ContentMask.h"
#include "dlp/DLPContent.h"
#include "dlp/DLPException.h"
#include "dlp/DLPFFClient.h"
#include "tests/dlp/TestAgent.h"
#include "util/ScopedHandle.h"

namespace {

using quarl_bench::Exchange;
using quarl_bench::nowNs;

constexpr size_t kBodyBytes = 4096;
// A scan request's frame, as scan_roundtrip_benchmark measures it (528 bytes
// with this host's identity), and the verdict's.
constexpr size_t kRequestFrameBytes = 528;
constexpr size_t kAnswerFrameBytes = 102;

const std::string& body() {
    static const std::string text = [] {
        std::string s = "name=a&note=";
        while (s.size() < kBodyBytes) {
            s += "plain words of a form field ";
        }
        s.resize(kBodyBytes);
        return s;
    }();
    return text;
}

// Full requests, one after another, through a client of `pipeName`; ns each.
// The measured loop lies between the trace marks "quarl-bench-MARK-begin" and
// "quarl-bench-MARK-end".
double fullRequestsNs(const std::wstring& pipeName, int requests, const std::wstring& mark) {
    quarl_dlp::DLPFFClient client(pipeName);
    std::wstring install;
    client.connectWithConfiguration(install);
    const int warmUp = requests / 10 + 1;
    double start = 0;
    quarl_util::ScopedHandle beginMark;
    for (int k = 0; k < warmUp + requests; ++k) {
        if (k == warmUp) {
            beginMark = quarl_bench::traceMark((L"quarl-bench-" + mark + L"-begin").c_str());
            start = nowNs();
        }
        // As the component makes it: the session is asked for before the
        // file is created and written, and closed by the client after the
        // answer.
        const auto pending = client.sendOpenSession();
        std::unique_ptr<quarl_dlp::DLPContent> content = client.createContent(L"HTTP-DATA");
        content->open();
        content->write(reinterpret_cast<const uint8_t*>(body().data()), body().size());
        content->close(true);
        const std::wstring session = client.awaitSession(*pending);
        bool closeLeft = false;
        client.scanThenClose(session, *content, L"https://example.test/form", closeLeft);
        if (closeLeft) {
            client.closeSession(session);
        }
    }
    const double elapsed = nowNs() - start;
    const quarl_util::ScopedHandle endMark =
        quarl_bench::traceMark((L"quarl-bench-" + mark + L"-end").c_str());
    client.disconnect();
    return elapsed / requests;
}

// The floor's pass: the client's file work, one request, the peer's file
// work, one answer. The two sides share the name of the current file; they
// take turns, so no lock is needed beyond the pipe's own ordering.
std::vector<Exchange> floorPass(const std::wstring& folder, std::wstring& current) {
    static const uint8_t kKey[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                   0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78};
    auto clientWork = [&folder, &current] {
        static unsigned counter = 0;
        current = folder + L"\\floor-" + std::to_wstring(++counter) + L".tmp";
        quarl_util::ScopedHandle file(CreateFileW(current.c_str(), GENERIC_WRITE, 0, nullptr,
                                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        std::vector<uint8_t> masked(body().begin(), body().end());
        quarl_dlp::ContentMask(kKey, sizeof kKey).apply(masked.data(), masked.size(), 0);
        DWORD written = 0;
        if (!file.isValid() || !WriteFile(file.get(), masked.data(),
                                          static_cast<DWORD>(masked.size()), &written, nullptr)) {
            std::fprintf(stderr, "floor: cannot write %ls: %lu\n", current.c_str(), GetLastError());
            std::exit(1);
        }
    };
    auto peerWork = [&current] {
        quarl_util::ScopedHandle file(
            CreateFileW(current.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        char buffer[8192];
        DWORD read = 0;
        while (file.isValid() && ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) &&
               read != 0) {
        }
    };
    return {{kRequestFrameBytes, kAnswerFrameBytes, peerWork, clientWork}};
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (requests < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: full_request_benchmark [REQUESTS >= 1 [ROUNDS >= 1]]\n");
        return 2;
    }
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring id = std::to_wstring(GetCurrentProcessId());
    const std::wstring folder = std::wstring(temp) + L"quarl-bench-request-" + id;
    CreateDirectoryW(folder.c_str(), nullptr);

    // The real agent as dlp-agent runs it: the default policy from a file,
    // a decisions file and a log file.
    const std::wstring policy = folder + L"\\policy.toml";
    std::ofstream(std::filesystem::path(policy), std::ios::binary)
        << quarl_agent::EngineScanner::defaultPolicyText();
    quarl_agent::Agent::Settings settings;
    settings.connectorPipe = L"\\\\.\\pipe\\quarl-bench-request-" + id;
    settings.logPipe = L"\\\\.\\pipe\\quarl-bench-request-log-" + id;
    settings.contentDirectory = folder + L"\\content";
    settings.decisionsFile = folder + L"\\decisions.jsonl";
    settings.logFile = folder + L"\\agent.log";
    settings.policyFile = policy;
    settings.makeScanner = [policy](quarl_agent::AgentLog&, std::wstring&) {
        return std::make_unique<quarl_agent::EngineScanner>(policy,
                                                            [](bool, const std::wstring&) {});
    };
    quarl_agent::Agent agent(settings, nullptr);
    std::wstring error;
    if (!agent.start(error)) {
        std::fwprintf(stderr, L"agent did not start: %ls\n", error.c_str());
        return 1;
    }
    const std::wstring testAgentName = L"quarl-bench-request-test-" + id;
    quarl_test::TestAgent::Script script;
    script.fileDirectory = folder;
    quarl_test::TestAgent testAgent(testAgentName, script);
    if (testAgent.start() != PipeStatus::Success) {
        std::fprintf(stderr, "test agent did not start\n");
        return 1;
    }

    std::wstring current;
    const std::vector<Exchange> pass = floorPass(folder, current);
    quarl_bench::RoundFigures toFloor;
    quarl_bench::RoundFigures toTestAgent;
    std::printf("requests per round: %d, body %u bytes (us per request)\n", requests,
                static_cast<unsigned>(kBodyBytes));
    std::printf("round  real agent  test agent  floor sync  floor posted  real/floor  real/test\n");
    try {
        for (int r = 1; r <= rounds; ++r) {
            const double real =
                fullRequestsNs(L"quarl-bench-request-" + id, requests, L"request-real");
            const double test = fullRequestsNs(testAgentName, requests, L"request-test");
            const double bare = quarl_bench::bareExchangesNs(
                pass, requests, quarl_bench::FloorClient::kSynchronous);
            const double posted =
                quarl_bench::bareExchangesNs(pass, requests, quarl_bench::FloorClient::kPostedRead);
            const double floor = std::min(bare, posted);
            toFloor.add(real / floor);
            toTestAgent.add(real / test);
            std::printf("%5d  %10.0f  %10.0f  %10.0f  %12.0f  %10.2f  %9.2f\n", r, real / 1e3,
                        test / 1e3, bare / 1e3, posted / 1e3, real / floor, real / test);
        }
    } catch (const quarl_dlp::DLPException& e) {
        std::fprintf(stderr, "request failed: %s\n", e.what());
        return 1;
    }
    agent.stop();
    testAgent.stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    toFloor.print("ratio full request (real agent) / full-request floor");
    toTestAgent.print("ratio real agent / test agent");
    return 0;
}
