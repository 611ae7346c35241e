// Decisions per second forwarded to a real syslog collector against writing
// the same lines to the local decisions file, in the same run. Each round
// writes N decision lines through DecisionLog to a fresh local file (the
// baseline), then hands the same N lines to a SyslogForwarder with a fresh
// spool and waits until the collector's output file has grown by every one
// of them: that rate is end to end (spool, socket, the collector's parsing
// and file write). Prints each round and the medians. Under Wine, driven by
// scripts/bench-forward, which starts rsyslog on a free loopback port.
//
//   forward_throughput PORT RECEIVED_FILE [LINES [ROUNDS [PIN]]]
//   RECEIVED_FILE: the collector's file of the messages, one per line.
//   PIN: forward over TLS to the collector with this certificate (SHA-256).

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "agent/AgentLog.h"
#include "agent/DecisionLog.h"
#include "agent/forward/SyslogForwarder.h"
#include "bench/win32/BenchClock.h"

namespace {

using quarl_bench::nowMs;
constexpr uint32_t kArriveTimeoutMs = 300000;
constexpr DWORD kPollMs = 1;
constexpr DWORD kConnectGraceMs = 500;

std::wstring tempPath(const std::wstring& name) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    return std::wstring(temp) + L"quarl-forward-bench-" + std::to_wstring(GetCurrentProcessId()) +
           L"-" + name;
}

uint64_t fileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        return 0;
    }
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void removeFolder(const std::wstring& path) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            DeleteFileW((path + L"\\" + data.cFileName).c_str());
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

// Decision lines of the engine's shape, each different (request id, time).
std::vector<quarl_agent::DecisionLog::Record> records(int count) {
    std::vector<quarl_agent::DecisionLog::Record> out(count);
    for (int i = 0; i < count; ++i) {
        auto& r = out[i];
        r.connection = 3;
        r.clientProcess = 1234;
        r.action = i % 4 == 0 ? 1 : 0;
        r.decision = i % 4 == 0 ? L"block" : L"allow";
        r.engineDecision =
            "{\"time\":\"2026-01-02T03:04:05." + std::to_string(100 + i % 900) +
            "Z\",\"url\":\"https://shop.example/checkout/[redacted]\",\"method\":\"POST\","
            "\"session\":\"{0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0}\",\"requestID\":" +
            std::to_string(i) + ",\"verdict\":\"" + (i % 4 == 0 ? "block" : "allow") +
            "\",\"reason\":\"rules\",\"rules\":" +
            (i % 4 == 0 ? "[{\"id\":\"payment-cards\",\"detector\":\"card\",\"action\":\"block\","
                          "\"count\":1,\"matches\":[{\"scope\":\"body\",\"offset\":5,"
                          "\"length\":19,\"preview\":\"4111 **** **** 1111\"}]}]"
                        : "[]") +
            ",\"notes\":[],\"bodyBytes\":" + std::to_string(200 + i % 50) + "}";
        if (r.action == 1) {
            r.ruleIds = {"payment-cards"};
        }
    }
    return out;
}

double localRate(const std::vector<quarl_agent::DecisionLog::Record>& lines, int round) {
    const std::wstring path = tempPath(L"local-" + std::to_wstring(round) + L".jsonl");
    double elapsed = 0;
    {
        quarl_agent::DecisionLog log;
        if (!log.open(path)) {
            std::fprintf(stderr, "cannot open the local decisions file\n");
            std::exit(1);
        }
        const double start = nowMs();
        for (const auto& record : lines) {
            log.write(record);
        }
        elapsed = nowMs() - start;
    }
    DeleteFileW(path.c_str());
    return lines.size() / (elapsed / 1000.0);
}

double forwardedRate(const std::vector<quarl_agent::DecisionLog::Record>& lines, int round,
                     uint16_t port, const std::wstring& received,
                     const std::optional<quarl_util::CertificatePin>& pin) {
    quarl_agent::AgentLog agentLog;
    quarl_agent::SyslogForwarder::Settings settings;
    settings.target.host = "127.0.0.1";
    settings.target.port = port;
    if (pin) {
        settings.target.transport = quarl_agent::ForwardTarget::Transport::kTls;
        settings.pin = pin;
    }
    settings.spoolDirectory = tempPath(L"spool-" + std::to_wstring(round));
    settings.spoolLimitBytes = 1ull << 30;
    quarl_agent::SyslogForwarder forwarder(settings, agentLog);
    std::wstring error;
    if (!forwarder.start(error)) {
        std::fwprintf(stderr, L"forwarder not started: %ls\n", error.c_str());
        std::exit(1);
    }
    Sleep(kConnectGraceMs);  // connected before the clock starts
    uint64_t expected = 0;
    for (const auto& record : lines) {
        expected += quarl_agent::DecisionLog::format(record).size() + 1;
    }
    const uint64_t before = fileSize(received);
    // Formatting inside the clock, as DecisionLog::write does for the file.
    const double start = nowMs();
    for (const auto& record : lines) {
        forwarder.forward(quarl_agent::DecisionLog::format(record),
                          quarl_agent::DecisionLog::verdictName(record), record.ruleIds);
    }
    const double handed = nowMs() - start;
    while (fileSize(received) < before + expected && nowMs() - start < kArriveTimeoutMs) {
        Sleep(kPollMs);
    }
    const double elapsed = nowMs() - start;
    if (fileSize(received) < before + expected) {
        std::fprintf(stderr, "the collector did not receive every line in time\n");
        std::exit(1);
    }
    forwarder.stop();
    removeFolder(settings.spoolDirectory);
    std::printf("  (round %d: the forward calls took %.1f ms of %.1f ms)\n", round, handed,
                elapsed);
    return lines.size() / (elapsed / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: forward_throughput PORT RECEIVED_FILE [LINES [ROUNDS [PIN]]]\n");
        return 2;
    }
    std::optional<quarl_util::CertificatePin> pin;
    if (argc > 5) {
        std::string problem;
        pin = quarl_util::CertificatePin::parse(argv[5], &problem);
        if (!pin) {
            std::fprintf(stderr, "forward_throughput: PIN: %s\n", problem.c_str());
            return 2;
        }
    }
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    const std::string receivedNarrow = argv[2];
    const std::wstring received(receivedNarrow.begin(), receivedNarrow.end());
    const int count = argc > 3 ? std::atoi(argv[3]) : 20000;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    const auto lines = records(count);
    std::printf(
        "%d decision lines a round, %d rounds, forwarded over %s; rates in lines per "
        "second\n",
        count, rounds, pin ? "TLS" : "TCP");
    std::printf("round  local-file  forwarded  ratio\n");
    std::vector<double> ratios;
    std::vector<double> locals;
    std::vector<double> forwards;
    for (int round = 1; round <= rounds; ++round) {
        const double local = localRate(lines, round);
        const double forwarded = forwardedRate(lines, round, port, received, pin);
        locals.push_back(local);
        forwards.push_back(forwarded);
        ratios.push_back(forwarded / local);
        std::printf("%5d  %10.0f  %9.0f  %5.2f\n", round, local, forwarded, forwarded / local);
        std::fflush(stdout);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("median %10.0f  %9.0f  %5.2f\n", median(locals), median(forwards), median(ratios));
    return 0;
}
