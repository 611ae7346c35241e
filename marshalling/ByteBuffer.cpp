#include "marshalling/ByteBuffer.h"

#include <cstring>
#include <utility>

#include "util/Exception.h"

namespace quarl_communication_dataflow {

using quarl_util::IllegalArgumentException;
using quarl_util::IllegalStateException;
using quarl_util::IndexOutOfBoundsException;

ByteBuffer ByteBuffer::allocate(int32_t capacity) {
    if (capacity < 0) {
        throw IllegalArgumentException(L"negative capacity");
    }
    ByteBuffer buffer;
    buffer.owned_.reset(new uint8_t[capacity == 0 ? 1 : capacity]());
    buffer.data_ = buffer.owned_.get();
    buffer.limit_ = capacity;
    buffer.capacity_ = capacity;
    return buffer;
}

ByteBuffer ByteBuffer::wrap(uint8_t* bytes, int32_t length) {
    if (bytes == nullptr) {
        throw IllegalArgumentException(L"null data pointer");
    }
    if (length < 0) {
        throw IllegalArgumentException(L"negative capacity");
    }
    ByteBuffer buffer;
    buffer.data_ = bytes;
    buffer.limit_ = length;
    buffer.capacity_ = length;
    return buffer;
}

ByteBuffer::ByteBuffer(const ByteBuffer& other)
    : position_(other.position_), limit_(other.limit_), capacity_(other.capacity_) {
    if (other.data_ != nullptr) {
        owned_.reset(new uint8_t[capacity_ == 0 ? 1 : capacity_]());
        data_ = owned_.get();
        std::memcpy(data_, other.data_, static_cast<size_t>(other.limit_));
    }
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
    if (this != &other) {
        ByteBuffer copy(other);
        *this = std::move(copy);
    }
    return *this;
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : owned_(std::move(other.owned_)),
      data_(std::exchange(other.data_, nullptr)),
      position_(std::exchange(other.position_, 0)),
      limit_(std::exchange(other.limit_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        owned_ = std::move(other.owned_);
        data_ = std::exchange(other.data_, nullptr);
        position_ = std::exchange(other.position_, 0);
        limit_ = std::exchange(other.limit_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void ByteBuffer::throwBadPosition() {
    throw IllegalArgumentException(L"position can't be greater than limit or less than zero");
}

void ByteBuffer::throwSkipPastLimit() {
    throw IllegalArgumentException(L"position exceeds limit");
}

void ByteBuffer::throwGetPastLimit() {
    throw IllegalStateException(L"position is not less than limit");
}

void ByteBuffer::throwPutPastLimit() {
    throw IllegalStateException(L" position is not less than limit");
}

void ByteBuffer::throwBadIndex() {
    throw IndexOutOfBoundsException(L"");
}

void ByteBuffer::limit(int32_t newLimit) {
    if (newLimit > capacity_ || newLimit < 0) {
        throw IllegalArgumentException(L"limit cannot exceed capacity or be less than zero");
    }
    limit_ = newLimit;
    if (position_ > limit_) {
        position_ = limit_;
    }
}

void ByteBuffer::put(const uint8_t* bytes, int32_t length) {
    if (length < 0 || length > remaining()) {
        throw IllegalArgumentException(L"length exceeds remaining buffer capacity");
    }
    if (length > 0) {
        std::memcpy(data_ + position_, bytes, static_cast<size_t>(length));
        position_ += length;
    }
}

}  // namespace quarl_communication_dataflow
