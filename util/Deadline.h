#pragma once

#include <chrono>
#include <cstdint>

namespace quarl_util {

// The end of a time-out, fixed once when the wait starts: a wait that wakes
// early (or waits in several steps) asks for what is left instead of starting
// the time-out again. Portable (a steady clock); a plain value.
class Deadline {
  public:
    explicit Deadline(uint32_t timeoutMs);

    // Milliseconds left, rounded up; 0 once the end has passed.
    uint32_t remainingMs() const;
    bool passed() const { return remainingMs() == 0; }

  private:
    std::chrono::steady_clock::time_point end_;
};

}  // namespace quarl_util
