#include "engine/detect/ScanWindow.h"

#include <algorithm>
#include <cstring>

namespace quarl_agent {

ScanWindow::ScanWindow(DetectorScanner& scanner, FindingSink& sink, size_t lookBehind,
                       size_t lookAhead, size_t blockBytes, WindowBufferPool* buffers)
    : scanner_(scanner),
      sink_(sink),
      lookBehind_(lookBehind),
      lookAhead_(lookAhead),
      buffer_(WindowBufferPool::take(buffers,
                                     lookBehind + lookAhead + std::max<size_t>(blockBytes, 1))),
      capacity_(lookBehind + lookAhead + std::max<size_t>(blockBytes, 1)) {}

void ScanWindow::write(const uint8_t* data, size_t size) {
    // Most decoder writes are short and fit in the room left: one copy,
    // nothing more to decide.
    if (size < capacity_ - size_ && size < lookBehind_ + lookAhead_) {
        std::memcpy(buffer_.get() + size_, data, size);
        size_ += size;
        return;
    }
    const size_t keep = lookBehind_ + lookAhead_;
    if (size < 2 * keep || finished_) {
        copyIn(data, size);
        return;
    }
    // A chunk longer than twice what a window keeps is scanned where it
    // lies; only its first and last `keep` bytes are copied. The head joins
    // the bytes held, so that the starts before its lookBehind_-th byte
    // have all they read.
    copyIn(data, keep);
    const size_t to = size_ - lookAhead_;
    if (to > scanned_) {
        scanner_.scan(buffer_.get(), size_, scanned_, to, base_, sink_);
    }
    const uint64_t chunkBase = base_ + size_ - keep;  // decoded offset of data[0]
    scanner_.scan(data, size, lookBehind_, size - lookAhead_, chunkBase, sink_);
    // What a window keeps after its scan: lookBehind_ bytes before the next
    // start and the unscanned rest.
    std::memcpy(buffer_.get(), data + size - keep, keep);
    size_ = keep;
    scanned_ = lookBehind_;
    base_ = chunkBase + (size - keep);
}

uint8_t* ScanWindow::room(size_t size) {
    if (finished_) {
        return nullptr;
    }
    if (size > capacity_ - size_ && size_ >= lookBehind_ + lookAhead_) {
        process(false);
    }
    return size <= capacity_ - size_ ? buffer_.get() + size_ : nullptr;
}

void ScanWindow::commit(size_t size) {
    size_ += size;
    if (size_ == capacity_) {
        process(false);
    }
}

void ScanWindow::copyIn(const uint8_t* data, size_t size) {
    while (size > 0) {
        const size_t room = capacity_ - size_;
        const size_t n = std::min(room, size);
        std::memcpy(buffer_.get() + size_, data, n);
        size_ += n;
        data += n;
        size -= n;
        if (size_ == capacity_) {
            process(false);
        }
    }
}

void ScanWindow::finish() {
    if (!finished_) {
        finished_ = true;
        process(true);
    }
}

void ScanWindow::restart(uint64_t base) {
    process(true);
    scanner_.restartStream();
    size_ = 0;
    scanned_ = 0;
    base_ = base;
    finished_ = false;
}

void ScanWindow::process(bool final) {
    const size_t to = final ? size_ : size_ - lookAhead_;
    if (to > scanned_) {
        scanner_.scan(buffer_.get(), size_, scanned_, to, base_, sink_);
        scanned_ = to;
    }
    if (final) {
        return;
    }
    const size_t keepFrom = scanned_ > lookBehind_ ? scanned_ - lookBehind_ : 0;
    std::memmove(buffer_.get(), buffer_.get() + keepFrom, size_ - keepFrom);
    size_ -= keepFrom;
    scanned_ -= keepFrom;
    base_ += keepFrom;
}

}  // namespace quarl_agent
