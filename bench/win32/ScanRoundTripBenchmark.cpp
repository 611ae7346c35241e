// One full scan round trip through DLPFFClient against the test agent: open
// session (request and answer), scan (request and answer), close session (one
// message), against the protocol-message floor: the same three messages, of
// the same sizes, sent bare on a message-mode pipe to a thread that answers
// with the answers' sizes (reading the content file before it answers the
// scan, as the test agent does), both by a synchronous client and by one that
// keeps the answer's read posted on a reader thread. Rounds interleave the three;
// each round's ratio is to the faster floor of that round. The content item
// is created and written beforehand; the agent reads (and keeps) its 4 KiB on
// every scan, as an agent would. Runs under Wine; prints each round, then the
// min and median of the ratios.
//
//   scan_roundtrip_benchmark [SCANS [ROUNDS]]
//
// The measured loops lie between the trace marks "quarl-bench-scan-begin" and
// "...-end", and those of the floors (see IPCEchoRoundTrip.h).

#include <windows.h>

#define SECURITY_WIN32
#include <security.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/win32/BenchClock.h"
#include "bench/win32/IPCEchoRoundTrip.h"
#include "bench/win32/RoundFigures.h"
#include "bench/win32/TraceMarker.h"
#include "dlp/DLPBrowserRequestMarshallable.h"
#include "dlp/DLPCloseSessionMarshallable.h"
#include "dlp/DLPException.h"
#include "dlp/DLPFFClient.h"
#include "dlp/DLPOpenSessionMarshallable.h"
#include "dlp/DLPOpenSessionResponseMarshallable.h"
#include "dlp/DLPResponseMarshallable.h"
#include "dlp/UserIdentity.h"
#include "ipc/IPCEnvelopeCodec.h"
#include "tests/dlp/TestAgent.h"

namespace {

using quarl_bench::Exchange;
using quarl_bench::nowNs;

const std::wstring kUrl = L"https://example.test/form";
const std::wstring kSession = L"S1";  // the test agent's first session ID

size_t frameBytes(std::unique_ptr<IPCMessageMarshallable> message) {
    return IPCEnvelopeCodec::encode(std::move(message))->length();
}

// The frames of one full scan, as the client and the test agent send them:
// the same message types with the same fields (the client's own identity,
// path and process ID), so the same sizes.
std::vector<Exchange> scanFrames(const quarl_dlp::DLPContent& content) {
    auto open = std::make_unique<DLPOpenSessionMarshallable>();
    open->setRequestID(1);
    auto opened = std::make_unique<DLPOpenSessionResponseMarshallable>();
    opened->setRequestID(1);
    opened->setSessionID(kSession);

    wchar_t path[1024];
    const DWORD pathLength = GetModuleFileNameW(nullptr, path, 1024);
    wchar_t user[1024];
    ULONG userLength = 1024;
    const quarl_dlp::UserIdentity identity =
        GetUserNameExW(NameSamCompatible, user, &userLength)
            ? quarl_dlp::UserIdentity::fromSamCompatibleName(std::wstring(user, userLength))
            : quarl_dlp::UserIdentity{};
    auto scan = std::make_unique<DLPBrowserRequestMarshallable>();
    scan->setContent(content.toMarshallable());
    scan->setSessionID(kSession);
    scan->setURL(kUrl);
    scan->setRequestID(2);
    scan->setRequestTime(quarl_util::Date());
    scan->setApplicationPath(std::wstring(path, pathLength));
    scan->setProcessID(static_cast<int32_t>(GetCurrentProcessId()));
    scan->setUserName(identity.userName);
    scan->setDomainName(identity.domainName);
    auto verdict = std::make_unique<DLPResponseMarshallable>();
    verdict->setRequestID(2);

    auto close = std::make_unique<DLPCloseSessionMarshallable>();
    close->setSessionID(kSession);
    // The test agent reads the content file before it answers a scan: so
    // does the floor's peer.
    const std::wstring file = content.path();
    auto readContent = [file] {
        const quarl_util::ScopedHandle handle(CreateFileW(file.c_str(), GENERIC_READ,
                                                          FILE_SHARE_READ | FILE_SHARE_DELETE,
                                                          nullptr, OPEN_EXISTING, 0, nullptr));
        char buffer[8192];
        DWORD read = 0;
        while (handle.isValid() && ReadFile(handle.get(), buffer, sizeof buffer, &read, nullptr) &&
               read != 0) {
        }
    };
    return {{frameBytes(std::move(open)), frameBytes(std::move(opened))},
            {frameBytes(std::move(scan)), frameBytes(std::move(verdict)), readContent},
            {frameBytes(std::move(close)), 0}};
}

double fullScansNs(quarl_dlp::DLPFFClient& client, const quarl_dlp::DLPContent& content,
                   int scans) {
    const int warmUp = scans / 10 + 1;
    double start = 0;
    quarl_util::ScopedHandle beginMark;
    for (int k = 0; k < warmUp + scans; ++k) {
        if (k == warmUp) {
            beginMark = quarl_bench::traceMark(L"quarl-bench-scan-begin");
            start = nowNs();
        }
        const std::wstring session = client.openSession();
        client.scan(session, content, kUrl);
        client.closeSession(session);
    }
    const double perScan = (nowNs() - start) / scans;
    const quarl_util::ScopedHandle endMark = quarl_bench::traceMark(L"quarl-bench-scan-end");
    return perScan;
}

}  // namespace

int main(int argc, char** argv) {
    const int scans = argc > 1 ? std::atoi(argv[1]) : 3000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (scans < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: scan_roundtrip_benchmark [SCANS >= 1 [ROUNDS >= 1]]\n");
        return 2;
    }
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
        const std::vector<Exchange> frames = scanFrames(*content);
        std::printf("scans per round: %d; frames: open session %u/%u, scan %u/%u, close %u bytes\n",
                    scans, static_cast<unsigned>(frames[0].requestBytes),
                    static_cast<unsigned>(frames[0].answerBytes),
                    static_cast<unsigned>(frames[1].requestBytes),
                    static_cast<unsigned>(frames[1].answerBytes),
                    static_cast<unsigned>(frames[2].requestBytes));
        std::printf("round   full scan   bare sync  posted read  ratio to the faster floor (ns)\n");
        quarl_bench::RoundFigures ratios;
        for (int r = 1; r <= rounds; ++r) {
            const double full = fullScansNs(client, *content, scans);
            const double bare =
                quarl_bench::bareExchangesNs(frames, scans, quarl_bench::FloorClient::kSynchronous);
            const double posted =
                quarl_bench::bareExchangesNs(frames, scans, quarl_bench::FloorClient::kPostedRead);
            const double floor = std::min(bare, posted);
            ratios.add(full / floor);
            std::printf("%5d  %10.0f  %10.0f  %11.0f  %6.2f (%s)\n", r, full, bare, posted,
                        full / floor, posted <= bare ? "posted read" : "bare sync");
        }
        client.disconnect();
        content->remove();
        ratios.print("ratio full scan / protocol-message floor");
    } catch (const quarl_dlp::DLPException& e) {
        std::fprintf(stderr, "scan failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
