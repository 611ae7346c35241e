#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <thread>

#include "util/ScopedHandle.h"

namespace quarl_bench {

// Samples a process's private bytes (GetProcessMemoryInfo's PagefileUsage)
// every 2 ms on a thread of its own, from construction until stop() or
// destruction, and keeps the largest value seen. Under Wine the counters'
// PeakPagefileUsage is not a peak (it is the current anonymous memory, like
// PagefileUsage), so a benchmark that wants the peak of a phase samples it.
// The process may be this one (GetCurrentProcess()); the sampler's own
// thread is then counted too. To count it alike in every phase, keep one
// sampler for all of them and restart() it at the start of each: under Wine
// the memory of a thread that has ended is freed only later, so a new
// sampler per phase adds about 1 MiB to the phases after the first.
//
// The handle stays the caller's and must stay open while the sampler runs.
// The thread is always joined: by stop() or by the destructor.
class PrivateBytesSampler {
  public:
    explicit PrivateBytesSampler(HANDLE process);
    PrivateBytesSampler(const PrivateBytesSampler&) = delete;
    PrivateBytesSampler& operator=(const PrivateBytesSampler&) = delete;
    ~PrivateBytesSampler();

    // Starts the figures over: largestBytes() and samples() then cover only
    // the samples taken after this call (a sample being taken during the
    // call may count either way).
    void restart();
    // Ends the sampling and joins the thread; later calls do nothing.
    void stop();
    // The largest private bytes seen so far, in bytes; 0 before the first
    // sample or when the counters cannot be read.
    size_t largestBytes() const { return largest_; }
    // How many samples were taken so far (failed reads included).
    long samples() const { return samples_; }

  private:
    void run();

    HANDLE process_;
    quarl_util::ScopedHandle stopEvent_;
    std::atomic<size_t> largest_{0};
    std::atomic<long> samples_{0};
    std::thread thread_;
};

}  // namespace quarl_bench
