// Round trip of one small message through IPCClient to an echoing peer (the
// whole stack: envelope, marshalling, framing, overlapped pipe I/O, the
// listener thread and its dispatch) against a bare WriteFile/ReadFile
// ping-pong of the same number of bytes on the same pipe type. Runs under
// Wine; prints nanoseconds per round trip and the ratio. Marks in a traced
// wineserver's log (TraceMarker) let scripts/bench count its requests.
//
//   ipc_roundtrip_benchmark [ROUND_TRIPS]

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "bench/win32/IPCEchoRoundTrip.h"

int main(int argc, char** argv) {
    const int roundTrips = argc > 1 ? std::atoi(argv[1]) : 5000;
    size_t frameBytes = 0;
    const double ipc = quarl_bench::ipcClientRoundTripNs(roundTrips, &frameBytes);
    const double bare = quarl_bench::barePipeRoundTripNs(roundTrips, frameBytes);
    std::printf("round trips: %d, frame: %u bytes\n", roundTrips,
                static_cast<unsigned>(frameBytes));
    std::printf("IPCClient to echoing peer: %10.0f ns per round trip\n", ipc);
    std::printf("bare WriteFile/ReadFile:   %10.0f ns per round trip\n", bare);
    std::printf("ratio IPCClient / bare:    %10.2f\n", ipc / bare);
    return 0;
}
