#include "ipc/PipeMessage.h"

#include <utility>

PipeMessage::PipeMessage(size_t capacity, std::unique_ptr<PipeMessageHeader> header)
    : buffer_(capacity, 0), header_(std::move(header)) {}

PipeMessage::~PipeMessage() = default;

void PipeMessage::allocate(size_t capacity) {
    buffer_.assign(capacity, 0);
    count_ = 0;
}
