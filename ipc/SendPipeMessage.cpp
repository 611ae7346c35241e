#include "ipc/SendPipeMessage.h"

#include <algorithm>
#include <utility>

#include "util/Exception.h"

namespace {

std::unique_ptr<PipeMessageHeader> requireHeader(std::unique_ptr<PipeMessageHeader> header) {
    if (!header) {
        throw quarl_util::IllegalArgumentException(L"Frame header missing");
    }
    return header;
}

}  // namespace

SendPipeMessage::SendPipeMessage(const uint8_t* payload, size_t payloadLength,
                                 std::unique_ptr<PipeMessageHeader> header)
    : PipeMessage(0, requireHeader(std::move(header))) {
    // mask checks the payload before anything is allocated or copied.
    const uint8_t* headerBytes = this->header()->mask(payload, payloadLength);
    const size_t headerLength = this->header()->length();
    allocate(headerLength + payloadLength);
    std::copy(headerBytes, headerBytes + headerLength, bufferBytes());
    std::copy(payload, payload + payloadLength, bufferBytes() + headerLength);
    setCount(headerLength + payloadLength);
}

SendPipeMessage::~SendPipeMessage() = default;
