// Round trip of one small message through IPCClient to an echoing peer (the
// whole stack: envelope, marshalling, framing, overlapped pipe I/O, the
// listener thread and its dispatch) against a bare WriteFile/ReadFile
// ping-pong of the same number of bytes on the same pipe type. Runs under
// Wine; prints nanoseconds per round trip and the ratio. Marks in a traced
// wineserver's log (TraceMarker) let scripts/bench count its requests.
//
//   ipc_roundtrip_benchmark [ROUND_TRIPS]

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/win32/BenchClock.h"
#include "bench/win32/IPCEchoRoundTrip.h"
#include "bench/win32/TraceMarker.h"
#include "ipc/IPCEnvelopeCodec.h"
#include "util/ScopedHandle.h"

namespace {

using quarl_bench::nowNs;

double bareRoundTripNs(int roundTrips, size_t frameBytes) {
    const std::wstring path =
        L"\\\\.\\pipe\\quarl-bench-bare-" + std::to_wstring(GetCurrentProcessId());
    quarl_util::ScopedHandle server(CreateNamedPipeW(
        path.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
        64 * 1024, 64 * 1024, 0, nullptr));
    if (!server.isValid()) {
        std::fprintf(stderr, "CreateNamedPipeW failed: %lu\n", GetLastError());
        std::exit(1);
    }
    const int total = roundTrips / 10 + 1 + roundTrips;
    std::thread echo([&] {
        ConnectNamedPipe(server.get(), nullptr);
        std::vector<uint8_t> buffer(frameBytes);
        for (int k = 0; k < total; ++k) {
            DWORD read = 0;
            DWORD written = 0;
            if (!ReadFile(server.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read,
                          nullptr) ||
                !WriteFile(server.get(), buffer.data(), read, &written, nullptr)) {
                return;
            }
        }
    });
    quarl_util::ScopedHandle client(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                                nullptr, OPEN_EXISTING, 0, nullptr));
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(client.get(), &mode, nullptr, nullptr);
    std::vector<uint8_t> frame(frameBytes, 0x5A);
    std::vector<uint8_t> reply(frameBytes);
    const int warmUp = roundTrips / 10 + 1;
    double start = 0;
    quarl_util::ScopedHandle beginMark;
    for (int k = 0; k < total; ++k) {
        if (k == warmUp) {
            beginMark = quarl_bench::traceMark(L"quarl-bench-bare-begin");
            start = nowNs();
        }
        DWORD written = 0;
        DWORD read = 0;
        if (!WriteFile(client.get(), frame.data(), static_cast<DWORD>(frame.size()), &written,
                       nullptr) ||
            !ReadFile(client.get(), reply.data(), static_cast<DWORD>(reply.size()), &read,
                      nullptr)) {
            std::fprintf(stderr, "bare ping-pong failed: %lu\n", GetLastError());
            std::exit(1);
        }
    }
    const double elapsed = nowNs() - start;
    const quarl_util::ScopedHandle endMark = quarl_bench::traceMark(L"quarl-bench-bare-end");
    echo.join();
    return elapsed / roundTrips;
}

}  // namespace

int main(int argc, char** argv) {
    const int roundTrips = argc > 1 ? std::atoi(argv[1]) : 5000;
    size_t frameBytes = 0;
    const double ipc = quarl_bench::ipcClientRoundTripNs(roundTrips, &frameBytes);
    const double bare = bareRoundTripNs(roundTrips, frameBytes);
    std::printf("round trips: %d, frame: %u bytes\n", roundTrips,
                static_cast<unsigned>(frameBytes));
    std::printf("IPCClient to echoing peer: %10.0f ns per round trip\n", ipc);
    std::printf("bare WriteFile/ReadFile:   %10.0f ns per round trip\n", bare);
    std::printf("ratio IPCClient / bare:    %10.2f\n", ipc / bare);
    return 0;
}
