#pragma once

// The read position of a seekable input stream over `size` bytes, and the
// nsISeekableStream and Available rules both of the host's streams follow:
// Seek moves only within [0, size], Tell reports the position, Available is
// what lies between the position and the end (at most UINT32_MAX). The
// stream keeps its own bytes and its own closed state.
//
// Thread safety: none; the owning stream's.

#include <cstdint>

#include "xpcom/nscore.h"

namespace quarl_host {

class StreamPosition {
  public:
    int64_t get() const { return position_; }
    // After a read of `count` bytes at the position.
    void advance(uint32_t count) { position_ += count; }

    // nsISeekableStream::Seek over `size` bytes: NS_ERROR_INVALID_ARG for an
    // unknown `whence` or a target outside [0, size], which leaves the
    // position as it was.
    nsresult seek(int32_t whence, int64_t offset, int64_t size);
    // nsISeekableStream::Tell: NS_ERROR_NULL_POINTER for a null `offset`.
    nsresult tell(int64_t* offset) const;
    // The bytes left before `size`, as nsIInputStream::Available counts them.
    uint32_t available(int64_t size) const;

  private:
    int64_t position_ = 0;
};

}  // namespace quarl_host
