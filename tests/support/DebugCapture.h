#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "util/DebugOutput.h"

namespace quarl_test {

// Captures what every thread writes to the debugger output while it lives,
// and restores the previous hook when it goes.
class DebugCapture {
  public:
    DebugCapture() {
        previous_ = quarl_util::setDebugOutputHookForTesting([this](const std::wstring& text) {
            std::lock_guard<std::mutex> lock(lock_);
            lines_.push_back(text);
            changed_.notify_all();
        });
    }
    DebugCapture(const DebugCapture&) = delete;
    DebugCapture& operator=(const DebugCapture&) = delete;
    ~DebugCapture() { quarl_util::setDebugOutputHookForTesting(previous_); }

    std::vector<std::wstring> lines() {
        std::lock_guard<std::mutex> lock(lock_);
        return lines_;
    }
    // Waits until at least `count` lines have arrived: a background thread may
    // write its line after the event a test waited for. False after
    // `timeoutMs` without them.
    bool waitForLines(size_t count, long timeoutMs) {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return lines_.size() >= count; });
    }
    // How many lines so far begin with `prefix`.
    size_t countStartingWith(const std::wstring& prefix) {
        std::lock_guard<std::mutex> lock(lock_);
        size_t n = 0;
        for (const auto& line : lines_) {
            n += line.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
        }
        return n;
    }

  private:
    quarl_util::DebugOutputHook previous_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::wstring> lines_;
};

}  // namespace quarl_test
