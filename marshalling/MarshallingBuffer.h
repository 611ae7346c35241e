#pragma once

// Value encodings, all big-endian (most significant byte first), two's
// complement for signed values:
//
//   unsigned char  1 byte
//   short          2 bytes
//   bool           2 bytes: a short, 1 for true and 0 for false; read back as
//                  true only when the short is exactly 1
//   int            4 bytes
//   long long      8 bytes
//   wstring        int byte count 2n, then n UTF-16 code units, high byte
//                  first, no terminator. Null and empty strings are both
//                  written as count 0; count 0 reads back as null.
//   ByteBuffer     int count n (the buffer's remaining()), then bytes 0..n-1
//                  of the buffer. The null buffer is count 0; 0 reads as null.
//   Date           long long milliseconds since 1970-01-01 00:00:00 UTC; the
//                  null date is -1, and -1 reads back as null.
//
// Example: putInt(0x01020304) -> 01 02 03 04; putShort(-2) -> FF FE;
//          putString(L"Ab")   -> 00 00 00 04 00 41 00 62.

#include <cstdint>
#include <string>

#include "marshalling/ByteBuffer.h"
#include "util/Date.h"

namespace quarl_communication_dataflow {

// Appends encoded values to a caller's ByteBuffer, growing it as needed.
// Growing replaces the caller's buffer object with a larger one (the caller's
// variable always holds the current buffer): when the capacity already
// exceeds the limit by 8 or more the limit is raised to it, otherwise the
// written bytes move into a new buffer whose capacity is the bytes written
// plus the increment (the capacity at construction, at least 8).
//
// The buffer must outlive this object. Not thread-safe.
class MarshallingBuffer {
  public:
    explicit MarshallingBuffer(ByteBuffer& target, int32_t startPosition = 0);
    MarshallingBuffer(const MarshallingBuffer&) = delete;
    MarshallingBuffer& operator=(const MarshallingBuffer&) = delete;
    virtual ~MarshallingBuffer();

    // Each appends one value at the position and returns the new position.
    int32_t putByte(uint8_t value);
    int32_t putShort(int16_t value) { return putNumber(static_cast<uint16_t>(value), 2); }
    int32_t putBool(bool value) { return putShort(value ? 1 : 0); }
    int32_t putInt(int32_t value) { return putNumber(static_cast<uint32_t>(value), 4); }
    int32_t putLong(int64_t value) { return putNumber(static_cast<uint64_t>(value), 8); }
    int32_t putString(const std::wstring& value);
    int32_t putByteBuffer(const ByteBuffer& value);
    int32_t putDate(const quarl_util::Date& value);

    // Overwrites 4 bytes at an index already written, without moving.
    void patchInt(int32_t index, int32_t value);

    int32_t position() const { return target_->position(); }
    // Moving beyond the limit grows the buffer first.
    void position(int32_t newPosition);
    virtual void clear();

    ByteBuffer& buffer() { return *target_; }

  private:
    int32_t putNumber(uint64_t value, int width) {
        ensure(width);
        uint8_t* out = target_->current();
        for (int i = width - 1; i >= 0; --i) {
            out[i] = static_cast<uint8_t>(value);
            value >>= 8;
        }
        target_->position(target_->position() + width);
        return target_->position();
    }
    // Makes room for `count` more bytes at the position.
    void ensure(int32_t count) {
        if (target_->limit() - target_->position() < count) {
            grow(count);
        }
    }
    void grow(int32_t count);

    ByteBuffer* target_;
    int32_t increment_;
};

}  // namespace quarl_communication_dataflow
