#include "ipc/IPCEnvelopeCodec.h"

#include <utility>

#include "ipc/CryptoMessageHeader.h"
#include "ipc/IPCException.h"
#include "marshalling/ByteBuffer.h"
#include "marshalling/MarshallingBuffer.h"
#include "marshalling/UnmarshallingBuffer.h"
#include "util/Exception.h"

using quarl_communication_dataflow::ByteBuffer;
using quarl_communication_dataflow::MarshallableTypeRegistrar;
using quarl_communication_dataflow::MarshallingBuffer;
using quarl_communication_dataflow::UnmarshallingBuffer;

std::unique_ptr<SendPipeMessage> IPCEnvelopeCodec::encode(
    std::unique_ptr<IPCMessageMarshallable> message) {
    IPCMessageEnvelopeMarshallable envelope(std::move(message));
    try {
        ByteBuffer buffer = ByteBuffer::allocate(kInitialBufferBytes);
        MarshallingBuffer out(buffer);
        envelope.marshal(&out);
        return std::make_unique<SendPipeMessage>(buffer.data(),
                                                 static_cast<size_t>(buffer.position()),
                                                 std::make_unique<CryptoMessageHeader>());
    } catch (const quarl_util::IllegalArgumentException&) {
        throw IPCException(L"Unable to serialize marshallable");
    }
}

std::unique_ptr<IPCMessageEnvelopeMarshallable> IPCEnvelopeCodec::decode(
    std::vector<uint8_t>& payload, const MarshallableTypeRegistrar& registrar) {
    if (payload.empty()) {
        throw quarl_util::IllegalStateException(L"position is not less than limit");
    }
    ByteBuffer source = ByteBuffer::wrap(payload.data(), static_cast<int32_t>(payload.size()));
    UnmarshallingBuffer in(source, &registrar);
    auto envelope = std::make_unique<IPCMessageEnvelopeMarshallable>();
    if (!envelope->unmarshal(&in)) {
        return nullptr;
    }
    return envelope;
}
