// Content masking throughput against memcpy of the same bytes: masking a
// copy (what DLPContent::write does) should run at memory speed.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "dlp/ContentMask.h"

namespace {

std::vector<uint8_t> sampleBytes(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    return bytes;
}

// An 11-byte key: no divisor of the 8-byte word, the general case.
const std::vector<uint8_t> kKey{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x0F, 0x1E, 0x2D};

void BM_MaskCopy(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> in = sampleBytes(n);
    std::vector<uint8_t> out(n);
    const quarl_dlp::ContentMask mask(kKey);
    uint64_t position = 5;
    for (auto _ : state) {
        mask.applyTo(in.data(), out.data(), n, position);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_MaskInPlace(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> bytes = sampleBytes(n);
    const quarl_dlp::ContentMask mask(kKey);
    for (auto _ : state) {
        mask.apply(bytes.data(), n, 5);
        benchmark::DoNotOptimize(bytes.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

void BM_Memcpy(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    const std::vector<uint8_t> in = sampleBytes(n);
    std::vector<uint8_t> out(n);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), n);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}

// 64 KiB (in cache) and 16 MiB (memory).
BENCHMARK(BM_MaskCopy)->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK(BM_MaskInPlace)->Arg(64 << 10)->Arg(16 << 20);
BENCHMARK(BM_Memcpy)->Arg(64 << 10)->Arg(16 << 20);

}  // namespace

BENCHMARK_MAIN();
