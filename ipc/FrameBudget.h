#pragma once

#include <atomic>
#include <cstddef>

// The memory that the frames being read on all of a server's connections may
// hold together, beyond a small allowance per frame that is never charged: so
// that many clients sending large frames at once cannot exhaust a 32-bit
// process, while each connection can still send its ordinary messages. A
// frame that would go over the budget is read through and dropped like one
// over the frame limit.
//
// Thread-safe; the budget must outlive every Hold on it.
class FrameBudget {
  public:
    static constexpr size_t kFreeBytesPerFrame = 64 * 1024;

    explicit FrameBudget(size_t bytes) : bytes_(bytes) {}
    FrameBudget(const FrameBudget&) = delete;
    FrameBudget& operator=(const FrameBudget&) = delete;

    // One frame's charge, given back when the hold goes. Move-only.
    class Hold {
      public:
        Hold() = default;
        Hold(Hold&& other) noexcept { *this = static_cast<Hold&&>(other); }
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { release(); }

        // Charges `budget` for a frame of `frameBytes`; false (and nothing
        // more charged) when the budget has not that much left.
        bool growTo(FrameBudget& budget, size_t frameBytes);
        void release();

      private:
        FrameBudget* budget_ = nullptr;
        size_t held_ = 0;
    };

    size_t inUse() const { return used_; }

  private:
    const size_t bytes_;
    std::atomic<size_t> used_{0};
};
