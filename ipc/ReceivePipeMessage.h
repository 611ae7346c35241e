#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ipc/PipeMessage.h"

// An incoming pipe message, or one part of it when the pipe message is longer
// than the capacity: the pipe read fills buffer() and sets the count with
// setLength. Only the first read of a pipe message carries the header; the
// caller takes the bytes of every later read whole (receivedData), even when
// they happen to verify.
class ReceivePipeMessage : public PipeMessage {
  public:
    // A zeroed buffer of `capacity` bytes and a count of 0; takes the header,
    // whose verification rule decides isValid (its own bytes play no part).
    ReceivePipeMessage(size_t capacity, std::unique_ptr<PipeMessageHeader> header);
    ~ReceivePipeMessage() override;

    size_t capacity() const { return bufferCapacity(); }
    // Where the pipe read writes, capacity() bytes.
    uint8_t* buffer() { return bufferBytes(); }
    // The count of bytes received. Throws quarl_util::IllegalArgumentException
    // when it exceeds the capacity.
    void setLength(size_t count);

    // True when a header is held, more bytes than the header were received and
    // they verify. A message of header length or fewer bytes is never valid.
    bool isValid() const;

    // Valid: the payload after the header. Otherwise: every received byte.
    const uint8_t* data() const override;
    size_t length() const override;

    // Every received byte, header included.
    const uint8_t* receivedData() const { return bufferBytes(); }
    size_t receivedLength() const { return count(); }
};
