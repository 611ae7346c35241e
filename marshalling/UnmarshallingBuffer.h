#pragma once

// Reads the value encodings that MarshallingBuffer writes (see there). Every
// read checks its bounds before it allocates or copies anything, so no input
// can make a reader touch memory outside the source buffer or allocate more
// than the input could hold.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "marshalling/ByteBuffer.h"
#include "marshalling/MarshallableConstants.h"
#include "util/Date.h"

namespace quarl_communication_dataflow {

class MarshallableTypeRegistrar;

// A cursor over a source ByteBuffer, together with the registry through which
// readers create the objects they meet. Neither is owned; both must outlive
// this object. Not thread-safe.
class UnmarshallingBuffer : public MarshallableConstants {
  public:
    UnmarshallingBuffer(ByteBuffer& source, const MarshallableTypeRegistrar* registrar,
                        int32_t startPosition = 0);
    UnmarshallingBuffer(const UnmarshallingBuffer&) = delete;
    UnmarshallingBuffer& operator=(const UnmarshallingBuffer&) = delete;
    virtual ~UnmarshallingBuffer();

    // Fixed-width reads throw IllegalStateException "position is not less
    // than limit" when the input ends first.
    uint8_t getByte();
    int16_t getShort() { return static_cast<int16_t>(getNumber(2)); }
    bool getBool() { return getShort() == 1; }
    int32_t getInt() { return static_cast<int32_t>(getNumber(4)); }
    int64_t getLong() { return static_cast<int64_t>(getNumber(8)); }
    // Null (count 0) is nullopt. A negative count throws
    // IllegalArgumentException "negative string length"; a count beyond the
    // input throws IllegalStateException "position is not less than limit".
    std::optional<std::wstring> getString();
    // Null (count 0) is nullptr. A negative count throws
    // IllegalArgumentException "negative capacity", a count beyond the input
    // IllegalArgumentException "position exceeds limit".
    std::unique_ptr<ByteBuffer> getByteBuffer();
    // Null (-1) is nullopt.
    std::optional<quarl_util::Date> getDate();

    // The short and two ints at the position, the code and bounds that open
    // every attribute and object header, read without moving; false, with
    // nothing read, when fewer than ten bytes remain. It lets a reader look at
    // a header with one bounds check instead of three.
    bool peekHeader(int16_t& code, int32_t& lower, int32_t& upper) const {
        if (source_->remaining() < 10) {
            return false;
        }
        const uint8_t* in = source_->current();
        code = static_cast<int16_t>(load<2>(in));
        lower = static_cast<int32_t>(load<4>(in + 2));
        upper = static_cast<int32_t>(load<4>(in + 6));
        return true;
    }

    int32_t position() const { return source_->position(); }
    void position(int32_t newPosition) { source_->position(newPosition); }
    int32_t remaining() const { return source_->remaining(); }
    void skip(int32_t count) { source_->skip(count); }
    const MarshallableTypeRegistrar* registrar() const { return registrar_; }

    // The position just after the object whose header starts at the
    // position, without moving: the length field at offset 14 plus the 18
    // header bytes. Throws when the header or the length runs past the input,
    // past the end of the object being read (a nested object lies wholly
    // inside its parent), or the length is negative.
    int32_t objectEnd() const;

    virtual void clear() { source_->clear(); }

    // Objects nested deeper than this are malformed input: the readers recurse
    // once per level, so the depth that outside bytes can ask for is capped.
    static constexpr int kMaxNestingDepth = 64;
    // Called by each object reader around its read, with the end that
    // objectEnd gave for it; throws IllegalStateException "objects nested too
    // deeply" past the cap.
    void enterObject(int32_t end);
    void leaveObject() { --depth_; }

  private:
    // The `Width` bytes at `in` as a big-endian number, without sign.
    template <int Width>
    static uint64_t load(const uint8_t* in) {
        uint64_t value = 0;
        for (int i = 0; i < Width; ++i) {
            value = (value << 8) | in[i];
        }
        return value;
    }
    uint64_t getNumber(int width) {
        if (source_->remaining() < width) {
            throwPastLimit();
        }
        const uint8_t* in = source_->current();
        uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            value = (value << 8) | in[i];
        }
        source_->skip(width);
        // Sign-extend from the width read.
        const int shift = 64 - 8 * width;
        return static_cast<uint64_t>(static_cast<int64_t>(value << shift) >> shift);
    }
    [[noreturn]] static void throwPastLimit();

    ByteBuffer* source_;
    const MarshallableTypeRegistrar* registrar_;
    int depth_ = 0;
    int32_t ends_[kMaxNestingDepth] = {};  // the end of each object being read, outermost first
};

}  // namespace quarl_communication_dataflow
