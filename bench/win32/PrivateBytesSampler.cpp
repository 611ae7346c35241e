#include "bench/win32/PrivateBytesSampler.h"

// psapi.h needs the types of windows.h first.
#include <psapi.h>

#include <stdexcept>

namespace quarl_bench {

namespace {

constexpr DWORD kIntervalMs = 2;

}  // namespace

PrivateBytesSampler::PrivateBytesSampler(HANDLE process)
    : process_(process), stopEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!stopEvent_.isValid()) {
        throw std::runtime_error("PrivateBytesSampler: CreateEventW failed");
    }
    thread_ = std::thread([this] { run(); });
}

PrivateBytesSampler::~PrivateBytesSampler() {
    stop();
}

void PrivateBytesSampler::restart() {
    largest_ = 0;
    samples_ = 0;
}

void PrivateBytesSampler::stop() {
    if (thread_.joinable()) {
        SetEvent(stopEvent_.get());
        thread_.join();
    }
}

void PrivateBytesSampler::run() {
    do {
        PROCESS_MEMORY_COUNTERS counters = {};
        counters.cb = sizeof counters;
        if (GetProcessMemoryInfo(process_, &counters, sizeof counters)) {
            const size_t now = counters.PagefileUsage;
            size_t seen = largest_.load();
            while (now > seen && !largest_.compare_exchange_weak(seen, now)) {
            }
        }
        ++samples_;
    } while (WaitForSingleObject(stopEvent_.get(), kIntervalMs) == WAIT_TIMEOUT);
}

}  // namespace quarl_bench
