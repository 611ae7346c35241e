#pragma once

#include <windows.h>

#include <chrono>

namespace quarl_test {

// Waits for `predicate` to hold, checking every 5 ms, up to `timeoutMs`;
// false when it never did. For conditions that another thread or process
// brings about and nothing signals.
template <typename Predicate>
bool eventually(Predicate predicate, DWORD timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        Sleep(5);
    }
    return true;
}

}  // namespace quarl_test
