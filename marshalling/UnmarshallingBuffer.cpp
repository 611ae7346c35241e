#include "marshalling/UnmarshallingBuffer.h"

#include <cstring>

#include "marshalling/TypeCodes.h"
#include "util/Exception.h"

namespace quarl_communication_dataflow {

using quarl_util::IllegalArgumentException;
using quarl_util::IllegalStateException;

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

void UnmarshallingBuffer::enterObject() {
    if (depth_ >= kMaxNestingDepth) {
        throw IllegalStateException(L"objects nested too deeply");
    }
    ++depth_;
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
    std::wstring text(static_cast<size_t>(units), L'\0');
    for (int32_t i = 0; i < units; ++i) {
        text[static_cast<size_t>(i)] =
            static_cast<wchar_t>((static_cast<uint32_t>(in[2 * i]) << 8) | in[2 * i + 1]);
    }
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
    return start + kObjectHeaderSize + bytes;
}

}  // namespace quarl_communication_dataflow
