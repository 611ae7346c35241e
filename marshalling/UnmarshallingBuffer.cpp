#include "marshalling/UnmarshallingBuffer.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#include "marshalling/TypeCodes.h"
#include "util/Exception.h"

namespace quarl_communication_dataflow {

using quarl_util::IllegalArgumentException;
using quarl_util::IllegalStateException;

namespace {

// The UTF-16 code unit stored high byte first at `in`. On a little-endian
// host it is one 16-bit load and a byte swap, a form that the compiler turns
// into vector code over a whole string; the byte-wise form it does not.
inline uint16_t bigEndianUnit(const uint8_t* in) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint16_t raw;
    std::memcpy(&raw, in, sizeof raw);
    return static_cast<uint16_t>((raw >> 8) | (raw << 8));
#else
    return static_cast<uint16_t>((in[0] << 8) | in[1]);
#endif
}

// Walks encoded UTF-16 text two bytes at a time and yields each code unit as
// a wchar_t, so that a string can be built straight from the input: no
// zero-filled string to overwrite afterwards.
class EncodedUnits {
  public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = wchar_t;
    using difference_type = std::ptrdiff_t;
    using pointer = const wchar_t*;
    using reference = wchar_t;

    explicit EncodedUnits(const uint8_t* at) : at_(at) {}
    wchar_t operator*() const { return static_cast<wchar_t>(bigEndianUnit(at_)); }
    EncodedUnits& operator++() {
        at_ += 2;
        return *this;
    }
    difference_type operator-(const EncodedUnits& other) const { return (at_ - other.at_) / 2; }
    bool operator==(const EncodedUnits& other) const { return at_ == other.at_; }
    bool operator!=(const EncodedUnits& other) const { return at_ != other.at_; }

  private:
    const uint8_t* at_;
};

}  // namespace

UnmarshallingBuffer::UnmarshallingBuffer(ByteBuffer& source,
                                         const MarshallableTypeRegistrar* registrar,
                                         int32_t startPosition)
    : source_(&source), registrar_(registrar) {
    source_->position(startPosition);
}

UnmarshallingBuffer::~UnmarshallingBuffer() = default;

void UnmarshallingBuffer::throwPastLimit() {
    throw IllegalStateException(L"position is not less than limit");
}

void UnmarshallingBuffer::enterObject(int32_t end) {
    if (depth_ >= kMaxNestingDepth) {
        throw IllegalStateException(L"objects nested too deeply");
    }
    ends_[depth_++] = end;
}

uint8_t UnmarshallingBuffer::getByte() {
    return source_->get();
}

std::optional<std::wstring> UnmarshallingBuffer::getString() {
    const int32_t count = getInt();
    if (count < 0) {
        throw IllegalArgumentException(L"negative string length");
    }
    const int32_t units = count / 2;
    if (units == 0) {
        return std::nullopt;
    }
    // Checked before anything is allocated: four bytes of input must not be
    // able to ask for gigabytes.
    if (source_->remaining() / 2 < units) {
        throwPastLimit();
    }
    const uint8_t* in = source_->current();
    std::wstring text(EncodedUnits(in), EncodedUnits(in + 2 * units));
    source_->skip(2 * units);
    return text;
}

std::unique_ptr<ByteBuffer> UnmarshallingBuffer::getByteBuffer() {
    const int32_t count = getInt();
    if (count == 0) {
        return nullptr;
    }
    if (count < 0) {
        throw IllegalArgumentException(L"negative capacity");
    }
    if (count > source_->remaining()) {
        throw IllegalArgumentException(L"position exceeds limit");
    }
    auto result = std::make_unique<ByteBuffer>(ByteBuffer::allocate(count));
    result->put(source_->current(), count);
    result->flip();
    source_->skip(count);
    return result;
}

std::optional<quarl_util::Date> UnmarshallingBuffer::getDate() {
    const int64_t milliseconds = getLong();
    if (milliseconds == -1) {
        return std::nullopt;
    }
    return quarl_util::Date(milliseconds);
}

int32_t UnmarshallingBuffer::objectEnd() const {
    const int32_t start = source_->position();
    if (source_->remaining() < kObjectHeaderSize) {
        throwPastLimit();
    }
    const uint8_t* length = source_->data() + start + kObjectLengthOffset;
    const int32_t bytes = static_cast<int32_t>(
        (static_cast<uint32_t>(length[0]) << 24) | (static_cast<uint32_t>(length[1]) << 16) |
        (static_cast<uint32_t>(length[2]) << 8) | static_cast<uint32_t>(length[3]));
    // A negative length would move a reader backwards, and one beyond the
    // input can never be read: both are malformed.
    if (bytes < 0) {
        throw IllegalArgumentException(L"negative object length");
    }
    if (bytes > source_->remaining() - kObjectHeaderSize) {
        throw IllegalArgumentException(L"position exceeds limit");
    }
    // Inside an object, a nested one must end by its parent's end; otherwise
    // the parent would resume reading inside bytes the child already took.
    if (depth_ > 0 && bytes > ends_[depth_ - 1] - start - kObjectHeaderSize) {
        throw IllegalArgumentException(L"nested object exceeds its parent");
    }
    return start + kObjectHeaderSize + bytes;
}

}  // namespace quarl_communication_dataflow
