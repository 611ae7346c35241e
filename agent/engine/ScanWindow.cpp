/*
 * Feeds a stream of any length to a scanner through one fixed buffer, so that a match across two
 * writes is still seen whole. write fills the buffer and process scans it when full; finish must
 * follow the last write to scan the held-back tail.
 */
#include "agent/engine/ScanWindow.h"

#include <algorithm>
#include <cstring>

namespace quarl_agent {

ScanWindow::ScanWindow(DetectorScanner& scanner, FindingSink& sink, size_t lookBehind,
                       size_t lookAhead, size_t blockBytes)
    : scanner_(scanner),
      sink_(sink),
      lookBehind_(lookBehind),
      lookAhead_(lookAhead),
      buffer_(new uint8_t[lookBehind + lookAhead + std::max<size_t>(blockBytes, 1)]),
      capacity_(lookBehind + lookAhead + std::max<size_t>(blockBytes, 1)) {}

void ScanWindow::write(const uint8_t* data, size_t size) {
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

void ScanWindow::process(bool final) {
    // The last lookAhead_ bytes wait until more data follows them, except at the end. With margins
    // 10 and 20 and a block of 100, the first full buffer of 130 scans 0 to 110, then keeps 30
    // bytes with scanned_ at 10 and base_ at 100.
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
