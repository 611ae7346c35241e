#pragma once

// A frame is one message of a message-mode named pipe, byte by byte:
//
//   offset 0          header (CryptoMessageHeader: 10 bytes, random then masked)
//   offset 10         payload: the marshalled IPC envelope, n bytes
//
// There is no length field: the frame ends where the pipe message ends, so its
// length is 10 + n.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ipc/PipeMessageHeader.h"

// Base of the outgoing and incoming frame: owns the byte buffer and the header.
// Neither copyable nor movable: the pipe read writes into the buffer of an
// incoming frame, and the pipe write reads from an outgoing one, by address.
//
// Thread safety: one object is used by one thread at a time.
class PipeMessage {
  public:
    PipeMessage(const PipeMessage&) = delete;
    PipeMessage& operator=(const PipeMessage&) = delete;
    virtual ~PipeMessage();

    // The bytes to use and their number (see the derived classes).
    virtual const uint8_t* data() const = 0;
    virtual size_t length() const = 0;

  protected:
    // A zeroed buffer of `capacity` bytes with a count of 0; takes the header.
    PipeMessage(size_t capacity, std::unique_ptr<PipeMessageHeader> header);

    // Replaces the buffer by a zeroed one of `capacity` bytes and a count of 0.
    void allocate(size_t capacity);
    uint8_t* bufferBytes() { return buffer_.data(); }
    const uint8_t* bufferBytes() const { return buffer_.data(); }
    size_t bufferCapacity() const { return buffer_.size(); }
    size_t count() const { return count_; }
    void setCount(size_t count) { count_ = count; }
    PipeMessageHeader* header() const { return header_.get(); }

  private:
    std::vector<uint8_t> buffer_;                // capacity bytes, owned
    size_t count_ = 0;                           // valid bytes at the start of buffer_
    std::unique_ptr<PipeMessageHeader> header_;  // owned; may be null in a received frame
};
