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
    int32_t putShort(int16_t value) { return putNumber<2>(static_cast<uint16_t>(value)); }
    int32_t putBool(bool value) { return putShort(value ? 1 : 0); }
    int32_t putInt(int32_t value) { return putNumber<4>(static_cast<uint32_t>(value)); }
    int32_t putLong(int64_t value) { return putNumber<8>(static_cast<uint64_t>(value)); }
    int32_t putString(const std::wstring& value);
    int32_t putByteBuffer(const ByteBuffer& value);
    int32_t putDate(const quarl_util::Date& value);

    // The opening fields of every attribute and object header: a short code
    // and two int bounds, in the variants below followed by one number. The
    // same bytes, growth and exceptions as the single puts in turn; when all
    // of them fit below the limit they are stored with one bounds check and
    // one move of the position, which is what keeps attribute writing cheap.
    int32_t putHeader(int16_t code, int32_t lower, int32_t upper) {
        return putHeaderAnd<0>(code, lower, upper, 0);
    }
    int32_t putHeaderAndShort(int16_t code, int32_t lower, int32_t upper, int16_t value) {
        return putHeaderAnd<2>(code, lower, upper, static_cast<uint16_t>(value));
    }
    int32_t putHeaderAndInt(int16_t code, int32_t lower, int32_t upper, int32_t value) {
        return putHeaderAnd<4>(code, lower, upper, static_cast<uint32_t>(value));
    }
    int32_t putHeaderAndLong(int16_t code, int32_t lower, int32_t upper, int64_t value) {
        return putHeaderAnd<8>(code, lower, upper, static_cast<uint64_t>(value));
    }

    // Overwrites 4 bytes at an index already written, without moving.
    void patchInt(int32_t index, int32_t value);

    int32_t position() const { return target_->position(); }
    // Moving beyond the limit grows the buffer first.
    void position(int32_t newPosition);
    virtual void clear();

    ByteBuffer& buffer() { return *target_; }

  private:
    // Stores the low `Width` bytes of `value` at `out`, most significant
    // first. The width is a constant so that the bytes become one store.
    template <int Width>
    static void store(uint8_t* out, uint64_t value) {
        for (int i = Width - 1; i >= 0; --i) {
            out[i] = static_cast<uint8_t>(value);
            value >>= 8;
        }
    }
    template <int Width>
    int32_t putNumber(uint64_t value) {
        ensure(Width);
        ByteBuffer& buffer = *target_;
        const int32_t at = buffer.position();
        store<Width>(buffer.data() + at, value);
        buffer.position(at + Width);
        return at + Width;
    }
    template <int Width>
    int32_t putHeaderAnd(int16_t code, int32_t lower, int32_t upper, uint64_t value) {
        ByteBuffer& buffer = *target_;
        const int32_t at = buffer.position();
        if (buffer.limit() - at < 10 + Width) {
            // Growth is due somewhere in between: take the steps one by one so
            // that it happens exactly where the single puts would make it.
            putShort(code);
            putInt(lower);
            const int32_t end = putInt(upper);
            if constexpr (Width == 0) {
                return end;
            } else {
                return putNumber<Width>(value);
            }
        }
        uint8_t* out = buffer.data() + at;
        store<2>(out, static_cast<uint16_t>(code));
        store<4>(out + 2, static_cast<uint32_t>(lower));
        store<4>(out + 6, static_cast<uint32_t>(upper));
        store<Width>(out + 10, value);
        buffer.position(at + 10 + Width);
        return at + 10 + Width;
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
