#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quarl_agent {

// The scan windows' buffers, kept from one scan to the next. A window takes
// a buffer of its size (one given back earlier, else a new one) and gives it
// back when it goes; up to kKeptBuffers wait for the next scans. Windows'
// allocator gives the pages of a freed block this large back to the system
// (Wine's heap decommits them), so without the pool every scan would fault
// in fresh zero pages for its window, where glibc's allocator keeps them.
// A buffer's bytes are not cleared: a window reads only what it wrote.
//
// Threads: any thread; scans running at once take buffers of their own. The
// pool outlives every buffer taken from it (it belongs to the engine, which
// outlives its scans).
class WindowBufferPool {
  public:
    static constexpr size_t kKeptBuffers = 8;

    // Gives the bytes back to the pool, or frees them (no pool, or it is full).
    class GiveBack {
      public:
        GiveBack() = default;
        GiveBack(WindowBufferPool* pool, size_t size) : pool_(pool), size_(size) {}
        void operator()(uint8_t* bytes) const;

      private:
        WindowBufferPool* pool_ = nullptr;
        size_t size_ = 0;
    };
    using Buffer = std::unique_ptr<uint8_t[], GiveBack>;

    WindowBufferPool() = default;
    WindowBufferPool(const WindowBufferPool&) = delete;
    WindowBufferPool& operator=(const WindowBufferPool&) = delete;

    // A buffer of `size` bytes from `pool`, or a new one of its own when
    // `pool` is null.
    static Buffer take(WindowBufferPool* pool, size_t size);

    size_t keptForTesting() const;

  private:
    void keep(uint8_t* bytes, size_t size);

    mutable std::mutex lock_;
    std::vector<std::pair<size_t, std::unique_ptr<uint8_t[]>>> kept_;  // guarded by lock_
};

}  // namespace quarl_agent
