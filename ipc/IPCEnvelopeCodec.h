#pragma once

// One IPC message on the pipe: a frame (10-byte masked header, see
// CryptoMessageHeader.h) whose payload is the marshalled envelope
// (IPCMessageEnvelopeMarshallable.h) that carries the message.

#include <cstdint>
#include <memory>
#include <vector>

#include "ipc/IPCMessageEnvelopeMarshallable.h"
#include "ipc/IPCMessageMarshallable.h"
#include "ipc/SendPipeMessage.h"
#include "marshalling/MarshallableTypeRegistrar.h"

// Turns messages into frames and payloads back into envelopes. Stateless;
// any thread may call it.
class IPCEnvelopeCodec {
  public:
    // Outgoing messages are marshalled into a buffer of this size to start
    // with, which grows by the same amount as needed.
    static constexpr int32_t kInitialBufferBytes = 8192;

    // Wraps the message in a new envelope (which owns it and is destroyed on
    // return) and builds the frame with fresh random header bytes. A buffer
    // failure (IllegalArgumentException) becomes IPCException "Unable to
    // serialize marshallable"; anything else passes unchanged.
    static std::unique_ptr<SendPipeMessage> encode(std::unique_ptr<IPCMessageMarshallable> message);

    // Reads an envelope from a payload without copying it. Returns null when
    // the envelope reports that it cannot be read; malformed input (an
    // unregistered type code included) throws an exception of the
    // quarl_util::Exception family.
    static std::unique_ptr<IPCMessageEnvelopeMarshallable> decode(
        std::vector<uint8_t>& payload,
        const quarl_communication_dataflow::MarshallableTypeRegistrar& registrar);
};
