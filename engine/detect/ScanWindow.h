#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/decode/ByteSink.h"
#include "engine/detect/DetectorScanner.h"
#include "engine/detect/WindowBufferPool.h"

namespace quarl_agent {

// The last stage of a scan: gathers the decoded stream into one buffer of a
// fixed size and runs the scanner over it window by window, so that a match
// split across chunks (or across decoder outputs) is still found whole,
// while the memory held stays fixed whatever the stream's size.
//
// Each window scans the match starts that have at least `lookAhead` bytes
// after them (all of them at finish), then keeps `lookBehind` bytes before
// the next start and the unscanned rest, and takes in more. A chunk much
// longer than that is scanned in place, without copying its middle.
class ScanWindow : public ByteSink {
  public:
    static constexpr size_t kDefaultBlockBytes = 256 * 1024;

    // `scanner`, `sink` and `buffers` are borrowed; the buffer comes from
    // `buffers` (a new one when it is null) and goes back there.
    ScanWindow(DetectorScanner& scanner, FindingSink& sink, size_t lookBehind, size_t lookAhead,
               size_t blockBytes = kDefaultBlockBytes, WindowBufferPool* buffers = nullptr);

    void write(const uint8_t* data, size_t size) override;
    void finish() override;

    // Direct writes (ByteSink) into the window's own buffer: room for `size`
    // bytes after those held (a window is scanned first if that makes the
    // room), or null when there is not that much at once (or after finish).
    uint8_t* room(size_t size) override;
    void commit(size_t size) override;

    uint64_t bytesSeen() const { return base_ + size_; }

    // Ends one stream and starts another in the same window: what is held
    // is scanned to its end, as by finish(), and the offsets of what follows
    // start at `base` (a document inside the stream, or the return to the
    // stream around it).
    void restart(uint64_t base);

  private:
    void copyIn(const uint8_t* data, size_t size);
    void process(bool final);

    DetectorScanner& scanner_;
    FindingSink& sink_;
    size_t lookBehind_;
    size_t lookAhead_;
    WindowBufferPool::Buffer buffer_;  // not cleared: only written bytes are read
    size_t capacity_;
    size_t size_ = 0;     // bytes held in buffer_
    size_t scanned_ = 0;  // buffer_[0, scanned_) has had its starts scanned
    uint64_t base_ = 0;   // decoded offset of buffer_[0]
    bool finished_ = false;
};

}  // namespace quarl_agent
