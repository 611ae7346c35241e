#include "ipc/ReceivePipeMessage.h"

#include <utility>

#include "util/Exception.h"

ReceivePipeMessage::ReceivePipeMessage(size_t capacity, std::unique_ptr<PipeMessageHeader> header)
    : PipeMessage(capacity, std::move(header)) {}

ReceivePipeMessage::~ReceivePipeMessage() = default;

void ReceivePipeMessage::setLength(size_t count) {
    if (count > capacity()) {
        throw quarl_util::IllegalArgumentException(L"Received count exceeds the frame capacity");
    }
    setCount(count);
}

bool ReceivePipeMessage::isValid() const {
    const PipeMessageHeader* h = header();
    return h != nullptr && count() != 0 && h->length() < count() &&
           h->verify(bufferBytes(), count());
}

const uint8_t* ReceivePipeMessage::data() const {
    return isValid() ? bufferBytes() + header()->length() : bufferBytes();
}

size_t ReceivePipeMessage::length() const {
    return isValid() ? count() - header()->length() : count();
}
