// Costs on the calling thread of the logging entry points, under Wine:
//   - logPrintf of a filtered-out statement (one lock and one virtual call,
//     no formatting), with the fallback logger and with an IPCLogger active;
//   - logPrintf of a written statement into the forwarding queue;
//   - IPCLoggerController::log with no log server and with a stalled one
//     (its reader takes nothing, the sender thread is blocked in a write):
//     the calling thread never waits for the pipe, so both cost the same.
// Prints nanoseconds per call.
//
//   logprintf_benchmark [CALLS]

#include <windows.h>

#include <boost/make_shared.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/win32/BenchClock.h"
#include "logging/DLPLogger.h"
#include "logging/IPCLogger.h"
#include "logging/IPCLoggerController.h"
#include "logging/LogPrintf.h"
#include "tests/logging/TestLogServer.h"
#include "util/DebugOutput.h"

namespace {

const wchar_t kLogger[] = L"Firefox.FirefoxClient";

using quarl_bench::nowNs;

template <typename Call>
double nsPerCall(int calls, Call call) {
    for (int i = 0; i < calls / 10; ++i) {
        call(i);  // warm-up
    }
    const double start = nowNs();
    for (int i = 0; i < calls; ++i) {
        call(i);
    }
    return (nowNs() - start) / calls;
}

std::wstring pipeName(const wchar_t* label) {
    return std::wstring(L"quarl-bench-log-") + label + L"-" +
           std::to_wstring(GetCurrentProcessId());
}

IPCLoggerController::Options optionsFor(const std::wstring& name) {
    IPCLoggerController::Options options;
    options.pipeName = name;
    return options;
}

// Queues large statements until the sender thread stops taking them.
bool blockSender(IPCLoggerController& controller) {
    const std::wstring big(8000, L'x');
    for (int i = 0; i < 40; ++i) {
        controller.log(kLogger, 3, big.c_str(), L"bench.cpp", 1);
        Sleep(200);
        if (!controller.queuedMessagesForTesting().empty()) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const int calls = argc > 1 ? std::atoi(argv[1]) : 200000;
    // Connect failures of the sender thread are reported on every wake-up.
    quarl_util::setDebugOutputHookForTesting([](const std::wstring&) {});

    {
        Logging::DLPLogger router;
        const double ns = nsPerCall(calls, [&](int i) {
            Logging::logPrintf(router, 2, L"bench.cpp", 1, L"CSTATUS : 0x%x", i);
        });
        std::printf("logPrintf filtered, fallback logger:      %8.1f ns\n", ns);
    }

    const std::wstring stalledName = pipeName(L"stalled");
    quarl_test::TestLogServer stalled(stalledName);
    if (stalled.start() != PipeStatus::Success) {
        std::fprintf(stderr, "log server did not start\n");
        return 1;
    }
    {
        Logging::DLPLogger router;
        auto controller = boost::make_shared<IPCLoggerController>(optionsFor(stalledName));
        router.attachLogger(std::make_unique<IPCLogger>(kLogger, controller));
        const double filtered = nsPerCall(calls, [&](int i) {
            Logging::logPrintf(router, 2, L"bench.cpp", 1, L"CSTATUS : 0x%x", i);
        });
        std::printf("logPrintf filtered, IPCLogger:            %8.1f ns\n", filtered);

        controller->log(kLogger, 3, L"connect", L"bench.cpp", 1);
        if (!stalled.waitForStatements(1, 10000)) {
            std::fprintf(stderr, "log server got nothing\n");
            return 1;
        }
        stalled.stall();
        if (!blockSender(*controller)) {
            std::fprintf(stderr, "sender thread never blocked\n");
            return 1;
        }
        const double written = nsPerCall(calls, [&](int i) {
            Logging::logPrintf(router, 3, L"bench.cpp", 1, L"Message : %s %d", L"request blocked",
                               i);
        });
        std::printf("logPrintf written into the queue:         %8.1f ns\n", written);
        const double stalledLog = nsPerCall(calls, [&](int) {
            controller->log(kLogger, 3, L"Message : request blocked", L"bench.cpp", 1);
        });
        std::printf("controller log, server stalled:           %8.1f ns\n", stalledLog);
        router.detachLogger();
        controller.reset();  // the stalled send is ended after the shutdown wait
    }
    stalled.stop();

    {
        IPCLoggerController controller(optionsFor(pipeName(L"absent")));
        const double absentLog = nsPerCall(calls, [&](int) {
            controller.log(kLogger, 3, L"Message : request blocked", L"bench.cpp", 1);
        });
        std::printf("controller log, no server:                %8.1f ns\n", absentLog);
    }
    quarl_util::setDebugOutputHookForTesting({});
    return 0;
}
