// The agent's soak: 10,000 requests (by default) through the component's scan
// client from 8 connected clients against the agent in this process, then
// 2,000 short connections of a churning client to both pipes. After every
// 1,000 requests (and before and after the churn) the process's kernel
// handles (from the system handle table: Wine's GetProcessHandleCount says
// 0), threads and private bytes are printed, each also as a ratio to the
// first sample of its phase (taken after a first round that warms up what is
// made once, and the clients' connections). Exits 1 when a request got a wrong verdict or a count
// grew past its noise.
//
//   agent_soak_benchmark [REQUESTS [CHURN]]

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/agent/AgentSoak.h"
#include "tests/agent/AgentTestSupport.h"

namespace {

using quarl_test::AgentSoak;

constexpr size_t kClients = 8;
constexpr size_t kEvery = 1000;
constexpr long kHandleNoise = 20;
constexpr long kThreadNoise = 2;
constexpr double kMiB = 1048576.0;

// Prints the samples against the first one; false when a count grew.
bool report(const char* phase, const std::vector<AgentSoak::Sample>& samples) {
    if (samples.empty()) {
        return false;
    }
    const AgentSoak::Sample& base = samples.front();
    std::printf("%-8s %8s %8s %7s %8s %7s %12s %7s\n", phase, "done", "handles", "ratio", "threads",
                "ratio", "private MiB", "ratio");
    for (const AgentSoak::Sample& s : samples) {
        std::printf("%-8s %8zu %8ld %7.3f %8ld %7.3f %12.1f %7.3f\n", "", s.done, s.handles,
                    static_cast<double>(s.handles) / base.handles, s.threads,
                    static_cast<double>(s.threads) / base.threads, s.privateBytes / kMiB,
                    static_cast<double>(s.privateBytes) / base.privateBytes);
    }
    const AgentSoak::Sample& last = samples.back();
    return last.handles - base.handles <= kHandleNoise &&
           last.threads - base.threads <= kThreadNoise;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t requests = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const size_t churn = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;
    quarl_test::TempTree tree(L"soak-bench");
    tree.makeDirectory(L"content");
    AgentSoak soak(tree.root());
    if (!soak.isRunning()) {
        std::fprintf(stderr, "agent_soak_benchmark: the agent did not start\n");
        return 1;
    }
    size_t wrong = 0;
    size_t wrongRequests = 0;
    const bool requestsFlat =
        report("requests", soak.requests(requests, kClients, kEvery, wrongRequests));
    soak.churn(kEvery / 10, wrong);  // warm-up of the churn
    size_t wrongChurn = 0;
    const bool churnFlat = report("churn", soak.churn(churn, wrongChurn));
    std::printf("wrong verdicts or failed requests: %zu, failed connections: %zu\n", wrongRequests,
                wrongChurn);
    return requestsFlat && churnFlat && wrongRequests == 0 && wrongChurn == 0 ? 0 : 1;
}
