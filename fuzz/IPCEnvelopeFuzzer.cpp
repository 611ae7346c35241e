// Feeds arbitrary bytes to the receiving side of an IPC connection: the bytes
// are one received pipe message, whose frame header is verified; the payload
// of a valid frame, and independently the whole input, are read as an IPC
// envelope with a registry that holds every IPC message type (321, 181, 320).
// Malformed input must end in an exception of the quarl_util::Exception
// family; anything else (a crash, a sanitizer report, another exception, a
// hang) is a finding. The verdict of ReceivePipeMessage must match the frame
// relation F[10 + i] == F[5 + i] XOR F[i] (i = 0..4) checked here by hand, and
// an envelope that decodes must encode to bytes that decode to an equal
// envelope with the same encoding and hash.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

#include "ipc/CryptoMessageHeader.h"
#include "ipc/IPCMessageEnvelopeMarshallable.h"
#include "ipc/IPCMessageTypes.h"
#include "ipc/ReceivePipeMessage.h"
#include "marshalling/ByteBuffer.h"
#include "marshalling/MarshallableTypeRegistrar.h"
#include "marshalling/MarshallingBuffer.h"
#include "marshalling/UnmarshallingBuffer.h"
#include "util/Exception.h"

namespace {

using quarl_communication_dataflow::ByteBuffer;
using quarl_communication_dataflow::MarshallableTypeRegistrar;
using quarl_communication_dataflow::MarshallingBuffer;
using quarl_communication_dataflow::UnmarshallingBuffer;

const MarshallableTypeRegistrar& registrar() {
    static const MarshallableTypeRegistrar* const instance = [] {
        static MarshallableTypeRegistrar r;
        IPCMessageTypes::registerAll(r);
        return &r;
    }();
    return *instance;
}

std::vector<uint8_t> encode(IPCMessageEnvelopeMarshallable& envelope) {
    ByteBuffer buffer = ByteBuffer::allocate(256);
    MarshallingBuffer out(buffer);
    envelope.marshal(&out);
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.position());
}

bool frameRelationHolds(const uint8_t* f, size_t size) {
    if (size <= CryptoMessageHeader::kLength + CryptoMessageHeader::kHalfLength - 1) {
        return false;
    }
    for (size_t i = 0; i < CryptoMessageHeader::kHalfLength; ++i) {
        if (f[CryptoMessageHeader::kLength + i] !=
            static_cast<uint8_t>(f[CryptoMessageHeader::kHalfLength + i] ^ f[i])) {
            return false;
        }
    }
    return true;
}

// Reads `bytes` as an envelope and checks the decode-encode properties.
void readEnvelope(const uint8_t* bytes, size_t size) {
    // A copy with one spare byte: the view stays valid for empty input, and a
    // stray write cannot reach libFuzzer's buffer.
    std::vector<uint8_t> input(bytes, bytes + size);
    input.push_back(0);
    ByteBuffer source = ByteBuffer::wrap(input.data(), static_cast<int32_t>(size));
    UnmarshallingBuffer in(source, &registrar());
    IPCMessageEnvelopeMarshallable read;
    try {
        if (!read.unmarshal(&in)) {
            return;
        }
    } catch (const quarl_util::Exception&) {
        return;
    }
    if (in.position() < 0 || in.position() > static_cast<int32_t>(size)) {
        std::abort();
    }
    std::wostringstream text;
    read.describe(text, 0);

    const std::vector<uint8_t> first = encode(read);
    std::vector<uint8_t> copy = first;
    ByteBuffer encoded = ByteBuffer::wrap(copy.data(), static_cast<int32_t>(copy.size()));
    UnmarshallingBuffer again(encoded, &registrar());
    IPCMessageEnvelopeMarshallable reread;
    if (!reread.unmarshal(&again) || again.position() != encoded.limit() ||
        encode(reread) != first || !reread.equals(&read) || reread.hash() != read.hash()) {
        std::abort();
    }
    std::unique_ptr<quarl_communication_dataflow::Marshallable> clone = read.clone();
    if (!clone->equals(&read)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The frame as one read of a pipe message leaves it.
    ReceivePipeMessage frame(std::max<size_t>(size, 1), std::make_unique<CryptoMessageHeader>());
    std::copy(data, data + size, frame.buffer());
    frame.setLength(size);
    const bool valid = frame.isValid();
    if (valid != frameRelationHolds(data, size)) {
        std::abort();
    }
    if (valid) {
        if (frame.length() != size - CryptoMessageHeader::kLength) {
            std::abort();
        }
        readEnvelope(frame.data(), frame.length());
    }
    // Also the whole input as a bare envelope, so that the reader is explored
    // without the fuzzer having to satisfy the frame relation first.
    readEnvelope(data, size);
    return 0;
}
