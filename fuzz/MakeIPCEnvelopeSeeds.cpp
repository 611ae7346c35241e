// Writes a few valid IPC envelopes, bare and framed, into a folder, as the
// seed corpus of the IPC envelope fuzzer: makeseeds_ipc_envelope DIR

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/SeedFile.h"
#include "ipc/CryptoMessageHeader.h"
#include "ipc/IPCConnectMarshallable.h"
#include "ipc/IPCDisconnectMarshallable.h"
#include "ipc/IPCMessageEnvelopeMarshallable.h"
#include "ipc/SendPipeMessage.h"
#include "marshalling/ByteBuffer.h"
#include "marshalling/MarshallingBuffer.h"

namespace {

using quarl_communication_dataflow::ByteBuffer;
using quarl_communication_dataflow::MarshallingBuffer;

std::vector<uint8_t> encode(IPCMessageEnvelopeMarshallable& envelope) {
    ByteBuffer buffer = ByteBuffer::allocate(64);
    MarshallingBuffer out(buffer);
    envelope.marshal(&out);
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.position());
}

// The envelope bare as `name`, and framed with fixed header bytes as
// `name`-frame.
bool writeBoth(const std::string& dir, const std::string& name,
               IPCMessageEnvelopeMarshallable& envelope) {
    const std::vector<uint8_t> payload = encode(envelope);
    const std::array<uint8_t, CryptoMessageHeader::kHalfLength> r = {0x10, 0x20, 0x30, 0x40, 0x50};
    SendPipeMessage frame(payload.data(), payload.size(), CryptoMessageHeader::createForTesting(r));
    return quarl_fuzz::writeSeedFile(dir + "/" + name, payload.data(), payload.size()) &&
           quarl_fuzz::writeSeedFile(dir + "/" + name + "-frame", frame.data(), frame.length());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];

    auto connect = std::make_unique<IPCConnectMarshallable>();
    connect->setConnectionID(L"42");
    IPCMessageEnvelopeMarshallable connectEnvelope(std::move(connect));

    auto disconnect = std::make_unique<IPCDisconnectMarshallable>();
    disconnect->setCommonString(L"common");
    disconnect->setConnectionID(L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}");
    IPCMessageEnvelopeMarshallable disconnectEnvelope(std::move(disconnect));

    IPCMessageEnvelopeMarshallable empty;

    const bool ok = writeBoth(dir, "connect", connectEnvelope) &&
                    writeBoth(dir, "disconnect", disconnectEnvelope) &&
                    writeBoth(dir, "empty", empty);
    if (!ok) {
        std::perror(dir.c_str());
        return 1;
    }
    return 0;
}
