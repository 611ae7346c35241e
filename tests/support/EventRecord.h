#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace quarl_test {

// Callbacks recorded as text in the order they came, from any thread, for a
// test to wait on and compare. Recording classes derive from it and call add
// from their callbacks.
class EventRecord {
  public:
    // Far above any real delay, so only a hang reaches it.
    static constexpr std::chrono::milliseconds kDeadline{10000};

    // Whether `count` events were recorded within `timeout`.
    bool waitFor(size_t count, std::chrono::milliseconds timeout = kDeadline) {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
    }
    std::vector<std::wstring> events() {
        std::lock_guard<std::mutex> lock(lock_);
        return events_;
    }

  protected:
    void add(std::wstring event) {
        std::lock_guard<std::mutex> lock(lock_);
        events_.push_back(std::move(event));
        changed_.notify_all();
    }

  private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::wstring> events_;
};

}  // namespace quarl_test
