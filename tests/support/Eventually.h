#pragma once

// Waits in a test for what another thread or process makes true: polls
// `predicate` every few milliseconds until it holds (true) or `timeoutMs`
// has passed since the call (false). The deadline is computed once; only a
// hang should ever reach the default.

#include <chrono>
#include <cstdint>
#include <thread>

namespace quarl_test {

constexpr uint32_t kEventuallyTimeoutMs = 20000;

template <typename Predicate>
bool eventually(Predicate predicate, uint32_t timeoutMs = kEventuallyTimeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace quarl_test
