#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "ipc/PipeMessage.h"

// An outgoing frame: the header that masks the payload, then the payload, in one
// buffer that the pipe writes as one pipe message. The payload is copied; the
// caller keeps its own bytes.
class SendPipeMessage : public PipeMessage {
  public:
    // Copies `payloadLength` bytes from `payload` behind the header computed for
    // them; takes the header. Throws quarl_util::IllegalArgumentException when
    // the header is null or the payload is too short for the header to mask
    // (5 bytes for CryptoMessageHeader).
    SendPipeMessage(const uint8_t* payload, size_t payloadLength,
                    std::unique_ptr<PipeMessageHeader> header);
    ~SendPipeMessage() override;

    // The whole frame: header length + payload length bytes.
    const uint8_t* data() const override { return bufferBytes(); }
    size_t length() const override { return count(); }
};
