// Content masking throughput in the 32-bit build against the C library's
// memcpy of the same bytes, as the native masking benchmark measures it
// (same keys, sizes and buffer layout). Runs under Wine; prints the best of
// ROUNDS rounds of each case in GB/s and each masked copy's ratio to memcpy
// measured in the same run.
//
//   content_mask_benchmark [ROUNDS]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/MaskBenchmarkBuffers.h"
#include "bench/win32/BenchClock.h"
#include "dlp/ContentMask.h"

namespace {

using quarl_bench::MaskBenchmarkBuffers;
using quarl_bench::nowNs;

constexpr size_t kBytesPerRound = 256u << 20;  // each round moves this much
const size_t kSizes[] = {64u << 10, 16u << 20};
const size_t kKeyLengths[] = {11, 16, 32};

// Nanoseconds per operation over one round of `op` on `bytes` bytes.
template <typename Op>
double roundNs(size_t bytes, Op op) {
    const size_t repeats = kBytesPerRound / bytes;
    const double start = nowNs();
    for (size_t r = 0; r < repeats; ++r) {
        op();
    }
    return (nowNs() - start) / static_cast<double>(repeats);
}

// The fastest round: the run least disturbed by the rest of the machine.
template <typename Op>
double bestNs(int rounds, size_t bytes, Op op) {
    op();  // warm up: caches, pages
    double best = roundNs(bytes, op);
    for (int r = 1; r < rounds; ++r) {
        const double ns = roundNs(bytes, op);
        best = ns < best ? ns : best;
    }
    return best;
}

// The compiler must not drop the work: the first byte of each result feeds a
// checksum that is printed.
volatile uint8_t gSink = 0;

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: content_mask_benchmark [ROUNDS >= 1]\n");
        return 2;
    }
    std::printf("rounds: %d, best round of each (GB/s), ratio = memcpy time / masking time\n",
                rounds);
    for (size_t size : kSizes) {
        MaskBenchmarkBuffers buffers(size);
        const double memcpyNs = bestNs(rounds, size, [&] {
            std::memcpy(buffers.out(), buffers.in(), size);
            gSink = static_cast<uint8_t>(gSink + buffers.out()[0]);
        });
        std::printf("memcpy                  %8zu KiB: %6.2f GB/s\n", size >> 10,
                    static_cast<double>(size) / memcpyNs);
        for (size_t keyLength : kKeyLengths) {
            const quarl_dlp::ContentMask mask(quarl_bench::benchmarkKey(keyLength));
            const double copyNs = bestNs(rounds, size, [&] {
                mask.applyTo(buffers.in(), buffers.out(), size, 5);
                gSink = static_cast<uint8_t>(gSink + buffers.out()[0]);
            });
            const double inPlaceNs = bestNs(rounds, size, [&] {
                mask.apply(buffers.out(), size, 5);
                gSink = static_cast<uint8_t>(gSink + buffers.out()[0]);
            });
            std::printf("mask copy,  key %2zu     %8zu KiB: %6.2f GB/s  ratio %5.2f\n", keyLength,
                        size >> 10, static_cast<double>(size) / copyNs, memcpyNs / copyNs);
            std::printf("mask in place, key %2zu  %8zu KiB: %6.2f GB/s\n", keyLength, size >> 10,
                        static_cast<double>(size) / inPlaceNs);
        }
    }
    std::printf("(checksum %u)\n", static_cast<unsigned>(gSink));
    return 0;
}
