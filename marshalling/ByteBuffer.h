#pragma once

#include <cstdint>
#include <memory>

namespace quarl_communication_dataflow {

// A byte array with a position, a limit and a capacity:
//   0 <= position <= limit <= capacity.
// Relative get/put use and advance the position and stop at the limit;
// absolute get/put address any index below the limit. A buffer either owns
// its bytes (allocate, copies) or views bytes that its creator keeps alive
// (wrap). A default-constructed buffer is the null form: no bytes, all three
// indexes 0.
//
// Not thread-safe: one buffer is used by one thread at a time.
class ByteBuffer {
  public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer& other);
    ByteBuffer& operator=(const ByteBuffer& other);
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer() = default;

    // A new owned buffer of `capacity` zeroed bytes (position 0, limit
    // capacity). Throws IllegalArgumentException "negative capacity".
    static ByteBuffer allocate(int32_t capacity);
    // A view of `length` bytes that the caller keeps alive and unchanged by
    // others while the buffer is used. Throws IllegalArgumentException "null
    // data pointer" or "negative capacity".
    static ByteBuffer wrap(uint8_t* bytes, int32_t length);

    int32_t position() const { return position_; }
    int32_t limit() const { return limit_; }
    int32_t capacity() const { return capacity_; }
    int32_t remaining() const { return limit_ - position_; }
    bool isNull() const { return data_ == nullptr; }

    // The byte at index 0 and the byte at the position (null for the null form).
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    uint8_t* current() { return data_ + position_; }
    const uint8_t* current() const { return data_ + position_; }

    // Throws IllegalArgumentException "position can't be greater than limit or
    // less than zero".
    void position(int32_t newPosition) {
        if (newPosition > limit_ || newPosition < 0) {
            throwBadPosition();
        }
        position_ = newPosition;
    }
    // Throws IllegalArgumentException "limit cannot exceed capacity or be less
    // than zero"; a position beyond the new limit moves back to it.
    void limit(int32_t newLimit);
    void flip() {
        limit_ = position_;
        position_ = 0;
    }
    void clear() {
        limit_ = capacity_;
        position_ = 0;
    }
    // Throws IllegalArgumentException "position exceeds limit" when the result
    // would lie beyond the limit, and for a negative count.
    void skip(int32_t count) {
        // A negative count would move backwards: a decoder given such a length
        // could loop over the same bytes for ever.
        if (count < 0 || count > limit_ - position_) {
            throwSkipPastLimit();
        }
        position_ += count;
    }

    // Relative access. get throws IllegalStateException "position is not less
    // than limit"; put throws IllegalStateException " position is not less
    // than limit" (with the leading space).
    uint8_t get() {
        if (position_ >= limit_) {
            throwGetPastLimit();
        }
        return data_[position_++];
    }
    void put(uint8_t value) {
        if (position_ >= limit_) {
            throwPutPastLimit();
        }
        data_[position_++] = value;
    }
    // Absolute access; IndexOutOfBoundsException (empty message) for an index
    // below 0 or not below the limit.
    uint8_t get(int32_t index) const {
        if (index < 0 || index >= limit_) {
            throwBadIndex();
        }
        return data_[index];
    }
    void put(int32_t index, uint8_t value) {
        if (index < 0 || index >= limit_) {
            throwBadIndex();
        }
        data_[index] = value;
    }
    // Copies `length` bytes at the position and advances. Throws
    // IllegalArgumentException "length exceeds remaining buffer capacity".
    void put(const uint8_t* bytes, int32_t length);

  private:
    // The accessors above are inline because every encoded value passes
    // through them; their failures are thrown out of line.
    [[noreturn]] static void throwBadPosition();
    [[noreturn]] static void throwSkipPastLimit();
    [[noreturn]] static void throwGetPastLimit();
    [[noreturn]] static void throwPutPastLimit();
    [[noreturn]] static void throwBadIndex();

    std::unique_ptr<uint8_t[]> owned_;
    uint8_t* data_ = nullptr;
    int32_t position_ = 0;
    int32_t limit_ = 0;
    int32_t capacity_ = 0;
};

}  // namespace quarl_communication_dataflow
