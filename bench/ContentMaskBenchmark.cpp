// Content masking throughput against memcpy of the same bytes: masking a
// copy (what DLPContent::write does) should run at memory speed. Keys of 16
// and 32 bytes repeat every one and two 16-byte vectors, an 11-byte key every
// eleven; all three take the register loop. After the table the program
// prints each masking figure as a ratio to memcpy of the same size, measured
// in the same run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/MaskBenchmarkBuffers.h"
#include "dlp/ContentMask.h"

namespace {

using quarl_bench::MaskBenchmarkBuffers;

void BM_MaskCopy(benchmark::State& state) {
    MaskBenchmarkBuffers buffers(static_cast<size_t>(state.range(0)));
    const quarl_dlp::ContentMask mask(
        quarl_bench::benchmarkKey(static_cast<size_t>(state.range(1))));
    for (auto _ : state) {
        mask.applyTo(buffers.in(), buffers.out(), buffers.size(), 5);
        benchmark::DoNotOptimize(buffers.out());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(buffers.size()));
}

void BM_MaskInPlace(benchmark::State& state) {
    MaskBenchmarkBuffers buffers(static_cast<size_t>(state.range(0)));
    const quarl_dlp::ContentMask mask(
        quarl_bench::benchmarkKey(static_cast<size_t>(state.range(1))));
    for (auto _ : state) {
        mask.apply(buffers.out(), buffers.size(), 5);
        benchmark::DoNotOptimize(buffers.out());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(buffers.size()));
}

void BM_Memcpy(benchmark::State& state) {
    MaskBenchmarkBuffers buffers(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::memcpy(buffers.out(), buffers.in(), buffers.size());
        benchmark::DoNotOptimize(buffers.out());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(buffers.size()));
}

// 64 KiB (in cache) and 16 MiB (memory); keys of 11, 16 and 32 bytes.
BENCHMARK(BM_MaskCopy)->ArgsProduct({{64 << 10, 16 << 20}, {11, 16, 32}});
BENCHMARK(BM_MaskInPlace)->ArgsProduct({{64 << 10, 16 << 20}, {11, 16, 32}});
BENCHMARK(BM_Memcpy)->Arg(64 << 10)->Arg(16 << 20);

// The console table (plain, as on a pipe), then each masked copy as
// memcpy's time over its own: throughput relative to memcpy, 1 is memory
// speed. Masking in place reads and writes one buffer instead of two and gets
// no ratio: it is not the same work as a copy.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports) {
            // One figure per benchmark: its median over repetitions, or its
            // only run.
            if (run.error_occurred ||
                (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median")) {
                continue;
            }
            const std::string name = run.run_name.function_name + "/" + run.run_name.args;
            if (order_.count(name) == 0) {
                order_[name] = order_.size();
                names_.push_back(name);
            }
            nsPerIteration_[name] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nratio to memcpy of the same size (memcpy time / masking time):\n");
        for (const std::string& name : names_) {
            if (name.rfind("BM_MaskCopy/", 0) != 0) {
                continue;
            }
            // "BM_MaskCopy/65536/16": the size is the first argument.
            const size_t slash = name.find('/');
            const std::string args = name.substr(slash + 1);
            const std::string size = args.substr(0, args.find('/'));
            const auto memcpyTime = nsPerIteration_.find("BM_Memcpy/" + size);
            if (memcpyTime == nsPerIteration_.end()) {
                continue;
            }
            std::printf("  %-28s %5.2f\n", name.c_str(),
                        memcpyTime->second / nsPerIteration_[name]);
        }
    }

  private:
    std::map<std::string, size_t> order_;
    std::vector<std::string> names_;  // in the order they ran
    std::map<std::string, double> nsPerIteration_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
