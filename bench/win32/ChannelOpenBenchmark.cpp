// What wrapping adds to opening an HTTPS channel: AsyncOpen on a wrapper
// (session asked for, capture into a content item meanwhile, scan; the close
// follows the verdict off the caller's path) against AsyncOpen on
// the bare browser channel, with an agent that answers at once (the test
// agent, in this process, on a pipe of its own). The added time is broken
// into the capture's steps, each measured alone as the wrapper runs it, and
// set against a floor measured in the same run: three bare WriteFile/ReadFile
// round trips on a message-mode pipe (open session, scan, and the close
// session's send counted as one) plus one GetTempFileNameW. Rounds
// interleave the floor and both opens; prints each round, the steps, then
// the min and median of the rounds' ratios. Runs under Wine.
//
//   channel_open_benchmark [OPENS [ROUNDS]]

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "FirefoxExtension/src/BrowserServices.h"
#include "FirefoxExtension/src/ClientPool.h"
#include "FirefoxExtension/src/FirefoxDataAnalyzer.h"
#include "FirefoxExtension/src/HTTPChannel.h"
#include "FirefoxExtension/src/WinInetLoader.h"
#include "bench/win32/BenchClock.h"
#include "bench/win32/IPCEchoRoundTrip.h"
#include "bench/win32/RoundFigures.h"
#include "logging/DLPLogger.h"
#include "tests/FirefoxExtension/FakeBrowser.h"
#include "tests/dlp/TestAgent.h"

namespace {

using quarl_bench::nowNs;
using quarl_dlp::DLPContent;
using quarl_dlp::ScanVerdict;
using quarl_test::FakeChannel;
using quarl_test::FakeListener;
using quarl_test::FakeStream;

constexpr size_t kFrameBytes = 600;  // about the size of a browser request's frame

// A form post as a page sends it: two headers and a short body.
nsCOMPtr<FakeChannel> formPost() {
    nsCOMPtr<FakeChannel> channel =
        new FakeChannel(quarl_test::makeURI("https://shop.test/checkout?step=2").get(), "POST");
    channel->headers = {{"Host", "shop.test"},
                        {"Content-Type", "application/x-www-form-urlencoded"}};
    nsCOMPtr<FakeStream> body = new FakeStream("name=A+Buyer&card=4111111111111111&cvc=123");
    channel->upload = static_cast<nsIInputStream*>(body.get());
    return channel;
}

double tempFileCreateNs(const std::wstring& directory, int creates) {
    double total = 0;
    wchar_t path[MAX_PATH];
    for (int k = 0; k < creates; ++k) {
        const double start = nowNs();
        if (GetTempFileNameW(directory.c_str(), L"DLP", 0, path) == 0) {
            std::fprintf(stderr, "GetTempFileNameW failed: %lu\n", GetLastError());
            std::exit(1);
        }
        total += nowNs() - start;
        DeleteFileW(path);
    }
    return total / creates;
}

// Per-open nanoseconds of AsyncOpen on new channels, wrapped or not.
double asyncOpenNs(const BrowserServices& services, int opens, bool wrapped) {
    const int warmUp = opens / 10 + 1;
    double start = 0;
    nsCOMPtr<FakeListener> listener = new FakeListener();
    for (int k = 0; k < warmUp + opens; ++k) {
        if (k == warmUp) {
            start = nowNs();
        }
        nsCOMPtr<FakeChannel> channel = formPost();
        nsCOMPtr<nsIChannel> opened = static_cast<nsIHttpChannel*>(channel.get());
        if (wrapped) {
            nsCOMPtr<HTTPChannel> wrapper = new HTTPChannel(services);
            wrapper->initialize(opened);
            opened = static_cast<nsIHttpChannel*>(wrapper.get());
        }
        if (NS_FAILED(opened->AsyncOpen(listener, nullptr)) ||
            channel->events.back() != "AsyncOpen") {
            std::fprintf(stderr, "the channel did not open\n");
            std::exit(1);
        }
    }
    return (nowNs() - start) / opens;
}

struct Steps {
    double sendOpenSession = 0;
    double create = 0;
    double write = 0;
    double awaitSession = 0;
    double scan = 0;
};

// The capture's steps one by one, as extractAndScan runs them: the
// open-session request, the content file created and written while the agent
// answers, the wait for what is left of the answer, and the scan, whose
// close-session the client's listener sends after the verdict.
Steps stepsNs(const BrowserServices& services, int opens) {
    FirefoxDataAnalyzer& analyzer = *services.analyzer;
    Steps sum;
    for (int k = 0; k < opens; ++k) {
        nsCOMPtr<FakeChannel> channel = formPost();
        nsCOMPtr<HTTPChannel> wrapper = new HTTPChannel(services);
        wrapper->initialize(static_cast<nsIHttpChannel*>(channel.get()));
        double t = nowNs();
        std::unique_ptr<FirefoxDataAnalyzer::PendingScanSession> session =
            analyzer.sendScanSessionIfConnected();
        double u = nowNs();
        sum.sendOpenSession += u - t;
        std::unique_ptr<DLPContent> content;
        analyzer.createScanContent(L"HTTP-DATA", &content, session.get());
        if (!session) {
            session = analyzer.sendScanSession();
        }
        t = nowNs();
        sum.create += t - u;
        content->open();
        wrapper->writeRequestMethod(*content);
        content->write(reinterpret_cast<const uint8_t*>(" "), 1);
        wrapper->writeRequestPath(*content);
        content->write(reinterpret_cast<const uint8_t*>(" HTTP/1.1\r\n"), 11);
        wrapper->writeRequestHeaders(*content);
        wrapper->writeRequestBody(*content);
        content->close(true);
        u = nowNs();
        sum.write += u - t;
        std::wstring sessionID;
        analyzer.awaitScanSession(*session, &sessionID);
        t = nowNs();
        sum.awaitSession += t - u;
        ScanVerdict verdict;
        bool closeLeft = false;
        analyzer.scanContentThenClose(&verdict, sessionID, L"https://shop.test/checkout?step=2",
                                      content.get(), &closeLeft);
        sum.scan += nowNs() - t;
        if (closeLeft) {
            analyzer.closeScanSession(sessionID);
        }
    }
    return Steps{sum.sendOpenSession / opens, sum.create / opens, sum.write / opens,
                 sum.awaitSession / opens, sum.scan / opens};
}

}  // namespace

int main(int argc, char** argv) {
    const int opens = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (opens < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: channel_open_benchmark [OPENS >= 1 [ROUNDS >= 1]]\n");
        return 2;
    }
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring directory = std::wstring(temp);
    const std::wstring pipe = L"quarl-bench-open-" + std::to_wstring(GetCurrentProcessId());

    quarl_test::TestAgent::Script script;
    script.fileDirectory = directory;
    script.installDirectory = std::wstring();   // nothing to load
    quarl_test::TestAgent agent(pipe, script);  // answers action 0 at once, deletes each file
    if (agent.start() != PipeStatus::Success) {
        std::fprintf(stderr, "agent did not start\n");
        return 1;
    }
    Logging::DLPLogger router;
    WinInetLoader loader(router);
    ClientPool pool([&] { return std::make_unique<quarl_dlp::DLPFFClient>(pipe); });
    FirefoxDataAnalyzer analyzer(pool, loader, router);
    BrowserServices services;
    services.router = &router;
    services.analyzer = &analyzer;
    services.loader = &loader;

    std::printf("opens per round: %d (us per open)\n", opens);
    std::printf(
        "round  unwrapped  wrapped  added  floor (3 round trips + temp file)  added/floor\n");
    quarl_bench::RoundFigures ratios;
    for (int r = 1; r <= rounds; ++r) {
        const double bare = quarl_bench::barePipeRoundTripNs(opens * 3, kFrameBytes);
        const double tempFile = tempFileCreateNs(directory, opens);
        const double floor = 3 * bare + tempFile;
        const double unwrapped = asyncOpenNs(services, opens, false);
        const double wrapped = asyncOpenNs(services, opens, true);
        const double added = wrapped - unwrapped;
        ratios.add(added / floor);
        std::printf("%5d  %9.1f  %7.0f  %5.0f  %6.0f (%0.0f + %0.0f)  %24.2f\n", r, unwrapped / 1e3,
                    wrapped / 1e3, added / 1e3, floor / 1e3, 3 * bare / 1e3, tempFile / 1e3,
                    added / floor);
    }
    const Steps steps = stepsNs(services, opens);
    std::printf("the wrapper's steps, each alone (us):\n");
    std::printf("  send open session:                 %8.0f\n", steps.sendOpenSession / 1e3);
    std::printf("  create content:                    %8.0f\n", steps.create / 1e3);
    std::printf("  write (open, request, close):      %8.0f\n", steps.write / 1e3);
    std::printf("  await the session's answer:        %8.0f\n", steps.awaitSession / 1e3);
    std::printf("  scan (close session after it):     %8.0f\n", steps.scan / 1e3);
    ratios.print("ratio AsyncOpen added / floor (goal at most 1.30)");
    pool.drain();
    agent.stop();
    return 0;
}
