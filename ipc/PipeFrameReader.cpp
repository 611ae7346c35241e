#include "ipc/PipeFrameReader.h"

#include <cstdint>
#include <memory>

#include "ipc/CryptoMessageHeader.h"
#include "ipc/ReceivePipeMessage.h"

namespace {

// Reads the rest of a pipe message into one scratch buffer and forgets it.
// The status of the last read: Success at the message's end, else the failure.
PipeStatus readThrough(PipeConnection& pipe, size_t& length) {
    ReceivePipeMessage scratch(PipeFrameReader::kDiscardReadBytes, nullptr);
    for (;;) {
        const PipeStatus status = pipe.read(scratch);
        if (status != PipeStatus::Success && status != PipeStatus::MoreData) {
            return status;
        }
        // Saturates: a message of more than 4 GiB must not count as short.
        const size_t count = scratch.receivedLength();
        length = count > SIZE_MAX - length ? SIZE_MAX : length + count;
        if (status == PipeStatus::Success) {
            return status;
        }
    }
}

void drop(PipeFrameReader::Frame& frame) {
    frame.valid = false;
    std::vector<uint8_t>().swap(frame.payload);  // gives the memory back too
    frame.hold.release();
}

}  // namespace

PipeStatus PipeFrameReader::read(PipeConnection& pipe, Frame& frame, size_t maxFrameBytes,
                                 Framing framing, FrameBudget* budget) {
    frame.payload.clear();
    frame.valid = false;
    frame.tooLong = false;
    frame.overBudget = false;
    frame.length = 0;
    frame.hold.release();

    ReceivePipeMessage part(kReadBytes, framing == Framing::kMasked
                                            ? std::make_unique<CryptoMessageHeader>()
                                            : nullptr);
    PipeStatus status = pipe.read(part);
    if (status != PipeStatus::Success && status != PipeStatus::MoreData) {
        return status;
    }
    frame.length = part.receivedLength();
    if (frame.length > maxFrameBytes) {
        frame.tooLong = true;
    } else if (framing == Framing::kPlain) {
        frame.valid = true;
        frame.payload.assign(part.receivedData(), part.receivedData() + part.receivedLength());
    } else if (part.isValid()) {
        frame.valid = true;
        frame.payload.assign(part.data(), part.data() + part.length());
    }
    // Later parts are payload, taken whole into the same buffer.
    while (status == PipeStatus::MoreData && frame.valid) {
        status = pipe.read(part);
        if (status != PipeStatus::Success && status != PipeStatus::MoreData) {
            drop(frame);
            return status;
        }
        frame.length += part.receivedLength();
        if (frame.length > maxFrameBytes) {
            frame.tooLong = true;
            drop(frame);
            break;
        }
        if (budget != nullptr && !frame.hold.growTo(*budget, frame.length)) {
            frame.overBudget = true;
            drop(frame);
            break;
        }
        frame.payload.insert(frame.payload.end(), part.receivedData(),
                             part.receivedData() + part.receivedLength());
    }
    if (status == PipeStatus::MoreData) {
        // Invalid or too long: the rest is read through and dropped.
        status = readThrough(pipe, frame.length);
        if (status != PipeStatus::Success) {
            drop(frame);
            return status;
        }
        if (frame.length > maxFrameBytes) {
            frame.tooLong = true;
        }
    }
    return status;
}
