// One full scan round trip through DLPFFClient against the test agent: open
// session (request and answer), scan (request and answer), close session (one
// message), against one IPC round trip of a small message through IPCClient
// (as ipc_roundtrip_benchmark measures it), in the same run: a full scan is two
// round trips and one more send, each with a larger message. The content item is created and
// written beforehand; the agent reads (and keeps) its 4 KiB on every scan, as an agent would. Runs
// under Wine.
//
//   scan_roundtrip_benchmark [SCANS]
//
// The measured loops lie between the trace marks "quarl-bench-scan-begin" and
// "...-end", and "quarl-bench-ipc-begin" and "...-end" (see TraceMarker.h).

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/win32/BenchClock.h"
#include "bench/win32/IPCEchoRoundTrip.h"
#include "bench/win32/TraceMarker.h"
#include "dlp/DLPException.h"
#include "dlp/DLPFFClient.h"
#include "tests/dlp/TestAgent.h"

namespace {

using quarl_bench::nowNs;

}  // namespace

int main(int argc, char** argv) {
    const int scans = argc > 1 ? std::atoi(argv[1]) : 3000;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring name = L"quarl-bench-scan-" + std::to_wstring(GetCurrentProcessId());
    quarl_test::TestAgent::Script script;
    script.fileDirectory = std::wstring(temp);
    script.keepContent = [](const DLPBrowserRequestMarshallable&) { return true; };
    quarl_test::TestAgent agent(name, script);
    if (agent.start() != PipeStatus::Success) {
        std::fprintf(stderr, "agent did not start\n");
        return 1;
    }
    try {
        quarl_dlp::DLPFFClient client(name);
        std::wstring install;
        client.connectWithConfiguration(install);
        std::unique_ptr<quarl_dlp::DLPContent> content = client.createContent(L"HTTP-DATA");
        const std::string body(4096, 'x');
        content->open();
        content->write(reinterpret_cast<const uint8_t*>(body.data()), body.size());
        content->close(true);
        const int warmUp = scans / 10 + 1;
        double start = 0;
        quarl_util::ScopedHandle beginMark;
        for (int k = 0; k < warmUp + scans; ++k) {
            if (k == warmUp) {
                beginMark = quarl_bench::traceMark(L"quarl-bench-scan-begin");
                start = nowNs();
            }
            const std::wstring session = client.openSession();
            client.scan(session, *content, L"https://example.test/form");
            client.closeSession(session);
        }
        const double perScan = (nowNs() - start) / scans;
        const quarl_util::ScopedHandle endMark = quarl_bench::traceMark(L"quarl-bench-scan-end");
        client.disconnect();
        content->remove();
        size_t frameBytes = 0;
        const double roundTrip = quarl_bench::ipcClientRoundTripNs(scans, &frameBytes);
        std::printf("scans: %d\n", scans);
        std::printf("full scan (open session, scan, close session): %10.0f ns\n", perScan);
        std::printf("IPCClient round trip (%u-byte frame):          %10.0f ns\n",
                    static_cast<unsigned>(frameBytes), roundTrip);
        std::printf("ratio full scan / IPC round trip:              %10.2f\n", perScan / roundTrip);
    } catch (const quarl_dlp::DLPException& e) {
        std::fprintf(stderr, "scan failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
