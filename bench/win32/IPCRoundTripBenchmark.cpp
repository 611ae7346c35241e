// Round trip of one small message through IPCClient to an echoing peer (the
// whole stack: envelope, marshalling, framing, overlapped pipe I/O, the
// listener thread and its dispatch) against two floors of the same number of
// bytes on the same pipe type: a bare synchronous WriteFile/ReadFile
// ping-pong, and the floor of a client built with a listener thread (the
// answer's read always posted by a reader thread that hands each answer to
// the sender). Rounds interleave the three; each round's ratio is to the
// faster floor of that round. Runs under Wine; prints each round, then the
// min and median of the ratios. Marks in a traced wineserver's log
// (TraceMarker) let scripts/bench count its requests.
//
//   ipc_roundtrip_benchmark [ROUND_TRIPS [ROUNDS]]

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "bench/win32/IPCEchoRoundTrip.h"
#include "bench/win32/RoundFigures.h"

int main(int argc, char** argv) {
    const int roundTrips = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (roundTrips < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: ipc_roundtrip_benchmark [ROUND_TRIPS >= 1 [ROUNDS >= 1]]\n");
        return 2;
    }
    quarl_bench::RoundFigures ratios;
    std::printf("round trips per round: %d (ns per round trip)\n", roundTrips);
    std::printf("round   IPCClient   bare sync  posted read  ratio to the faster floor\n");
    for (int r = 1; r <= rounds; ++r) {
        size_t frameBytes = 0;
        const double ipc = quarl_bench::ipcClientRoundTripNs(roundTrips, &frameBytes);
        const double bare = quarl_bench::barePipeRoundTripNs(roundTrips, frameBytes);
        const double posted = quarl_bench::postedReadRoundTripNs(roundTrips, frameBytes);
        const double floor = std::min(bare, posted);
        ratios.add(ipc / floor);
        std::printf("%5d  %10.0f  %10.0f  %11.0f  %6.2f (%s, %u-byte frame)\n", r, ipc, bare,
                    posted, ipc / floor, posted <= bare ? "posted read" : "bare sync",
                    static_cast<unsigned>(frameBytes));
    }
    ratios.print("ratio IPCClient / IPC floor");
    return 0;
}
