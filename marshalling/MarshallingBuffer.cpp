#include "marshalling/MarshallingBuffer.h"

#include <cstring>
#include <limits>
#include <utility>

#include "marshalling/MarshallableConstants.h"
#include "util/Exception.h"

namespace quarl_communication_dataflow {

namespace {

constexpr int32_t kMinimumIncrement = 8;

// One UTF-16 code unit, high byte first, on every build (a wchar_t of 32 bits
// keeps its low 16). On a little-endian host it is a byte swap and one 16-bit
// store, a form that the compiler turns into vector code over a whole string.
inline void storeBigEndianUnit(uint8_t* out, uint16_t unit) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const auto swapped = static_cast<uint16_t>((unit >> 8) | (unit << 8));
    std::memcpy(out, &swapped, sizeof swapped);
#else
    out[0] = static_cast<uint8_t>(unit >> 8);
    out[1] = static_cast<uint8_t>(unit);
#endif
}

}  // namespace

MarshallingBuffer::MarshallingBuffer(ByteBuffer& target, int32_t startPosition)
    : target_(&target), increment_(target.capacity()) {
    if (increment_ < kMinimumIncrement) {
        increment_ = kMinimumIncrement;
        grow(kMinimumIncrement);
    }
    position(startPosition);
}

MarshallingBuffer::~MarshallingBuffer() = default;

void MarshallingBuffer::grow(int32_t count) {
    ByteBuffer& buffer = *target_;
    const int64_t needed = static_cast<int64_t>(buffer.position()) + count;
    if (needed > std::numeric_limits<int32_t>::max()) {
        throw quarl_util::IllegalArgumentException(L"length exceeds remaining buffer capacity");
    }
    // Room left between the limit and the capacity: use it, copy nothing.
    if (buffer.capacity() >= static_cast<int64_t>(buffer.limit()) + kMinimumIncrement) {
        buffer.limit(buffer.capacity());
        if (buffer.limit() >= needed) {
            return;
        }
    }
    // Move the written bytes into a buffer larger by whole increments: one
    // increment for a number, as many as a long string or byte run needs.
    const int32_t written = buffer.position();
    int64_t capacity = static_cast<int64_t>(written) + increment_;
    if (capacity < needed) {
        const int64_t steps = (needed - written + increment_ - 1) / increment_;
        capacity = written + steps * increment_;
    }
    if (capacity > std::numeric_limits<int32_t>::max()) {
        capacity = std::numeric_limits<int32_t>::max();
    }
    ByteBuffer larger = ByteBuffer::allocate(static_cast<int32_t>(capacity));
    if (written > 0) {
        std::memcpy(larger.data(), buffer.data(), static_cast<size_t>(written));
    }
    larger.position(written);
    buffer = std::move(larger);
}

void MarshallingBuffer::position(int32_t newPosition) {
    ByteBuffer& buffer = *target_;
    if (newPosition > buffer.limit()) {
        if (buffer.capacity() >= static_cast<int64_t>(buffer.limit()) + kMinimumIncrement) {
            buffer.limit(buffer.capacity());
        }
        if (newPosition > buffer.limit()) {
            const int64_t capacity = static_cast<int64_t>(newPosition) + increment_;
            if (capacity > std::numeric_limits<int32_t>::max()) {
                throw quarl_util::IllegalArgumentException(
                    L"position can't be greater than limit or less than zero");
            }
            const int32_t written = buffer.position();
            ByteBuffer larger = ByteBuffer::allocate(static_cast<int32_t>(capacity));
            if (written > 0) {
                std::memcpy(larger.data(), buffer.data(), static_cast<size_t>(written));
            }
            buffer = std::move(larger);
        }
    }
    buffer.position(newPosition);
}

void MarshallingBuffer::clear() {
    target_->clear();
}

int32_t MarshallingBuffer::putByte(uint8_t value) {
    ensure(1);
    target_->put(value);
    return target_->position();
}

int32_t MarshallingBuffer::putString(const std::wstring& value) {
    if (MarshallableConstants::isNull(value) || value.empty()) {
        return putInt(0);
    }
    if (value.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 2 - 4)) {
        throw quarl_util::IllegalArgumentException(L"length exceeds remaining buffer capacity");
    }
    const auto units = static_cast<int32_t>(value.size());
    ensure(4 + 2 * units);
    // Room for the count and the text is there now: both are stored with one
    // move of the position.
    ByteBuffer& buffer = *target_;
    const int32_t at = buffer.position();
    uint8_t* out = buffer.data() + at;
    store<4>(out, static_cast<uint32_t>(2 * units));
    out += 4;
    // Indexed over local pointers so that the stores, which may alias any
    // byte, do not make the compiler reload the string at every unit.
    const wchar_t* in = value.data();
    for (int32_t k = 0; k < units; ++k) {
        storeBigEndianUnit(out + 2 * k, static_cast<uint16_t>(in[k]));
    }
    const int32_t end = at + 4 + 2 * units;
    buffer.position(end);
    return end;
}

int32_t MarshallingBuffer::putByteBuffer(const ByteBuffer& value) {
    if (MarshallableConstants::isNull(value) || value.isNull()) {
        return putInt(0);
    }
    const int32_t count = value.remaining();
    if (count > std::numeric_limits<int32_t>::max() - 8) {
        throw quarl_util::IllegalArgumentException(L"length exceeds remaining buffer capacity");
    }
    ensure(4 + count);
    putInt(count);
    target_->put(value.data(), count);
    return target_->position();
}

int32_t MarshallingBuffer::putDate(const quarl_util::Date& value) {
    return putLong(MarshallableConstants::isNull(value) ? -1 : value.getTime());
}

void MarshallingBuffer::patchInt(int32_t index, int32_t value) {
    ByteBuffer& buffer = *target_;
    if (index >= 0 && index <= buffer.limit() - 4) {
        store<4>(buffer.data() + index, static_cast<uint32_t>(value));
        return;
    }
    // Partly outside the limit: byte by byte, as far as the bounds allow.
    auto u = static_cast<uint32_t>(value);
    for (int i = 3; i >= 0; --i) {
        target_->put(index + i, static_cast<uint8_t>(u));
        u >>= 8;
    }
}

}  // namespace quarl_communication_dataflow
