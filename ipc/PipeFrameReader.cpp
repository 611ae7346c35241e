#include "ipc/PipeFrameReader.h"

#include <memory>

#include "ipc/CryptoMessageHeader.h"
#include "ipc/ReceivePipeMessage.h"

PipeStatus PipeFrameReader::read(PipeConnection& pipe, Frame& frame) {
    frame.payload.clear();
    frame.valid = false;
    bool first = true;
    for (;;) {
        ReceivePipeMessage part(kReadBytes, std::make_unique<CryptoMessageHeader>());
        const PipeStatus status = pipe.read(part);
        if (status != PipeStatus::Success && status != PipeStatus::MoreData) {
            return status;
        }
        const uint8_t* bytes = part.receivedData();
        size_t count = part.receivedLength();
        if (first) {
            frame.valid = part.isValid();
            bytes = part.data();
            count = part.length();
            first = false;
        }
        frame.payload.insert(frame.payload.end(), bytes, bytes + count);
        if (status == PipeStatus::Success) {
            return status;
        }
    }
}
