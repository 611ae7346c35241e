#include "ipc/IPCDisconnectMarshallable.h"

#include "marshalling/Hash.h"

using quarl_communication_dataflow::Marshallable;

const std::wstring& IPCDisconnectMarshallable::staticTypeName() {
    static const std::wstring name = L"IPCDisconnectMarshallable";
    return name;
}

IPCDisconnectMarshallable::IPCDisconnectMarshallable() = default;

IPCDisconnectMarshallable::IPCDisconnectMarshallable(const IPCDisconnectMarshallable& other) =
    default;

IPCDisconnectMarshallable& IPCDisconnectMarshallable::operator=(
    const IPCDisconnectMarshallable& other) = default;

IPCDisconnectMarshallable::~IPCDisconnectMarshallable() = default;

bool IPCDisconnectMarshallable::equals(const Marshallable* other) const {
    if (other == this) {
        return true;
    }
    if (!IPCMessageMarshallable::equals(other)) {
        return false;
    }
    const auto* message = dynamic_cast<const IPCDisconnectMarshallable*>(other);
    return message != nullptr && connectionID_.sameText(message->connectionID_);
}

uint32_t IPCDisconnectMarshallable::hash() const {
    uint32_t h = IPCMessageMarshallable::hash();
    quarl_communication_dataflow::hashCombine(h, connectionID_.hash());
    return h;
}

std::unique_ptr<Marshallable> IPCDisconnectMarshallable::clone() const {
    return std::make_unique<IPCDisconnectMarshallable>(*this);
}

int32_t IPCDisconnectMarshallable::writeObject(int32_t lower, int32_t upper) {
    const int32_t afterLength = IPCMessageMarshallable::writeObject(lower, upper);
    writeNullableString(connectionID_);
    patchLength(afterLength);
    return afterLength;
}

bool IPCDisconnectMarshallable::readObject(const std::wstring& typeName, int16_t typeCode,
                                           int32_t lower, int32_t upper) {
    if (!IPCMessageMarshallable::readObject(typeName, typeCode, lower, upper)) {
        return false;
    }
    readNullableString(connectionID_);
    return true;
}

void IPCDisconnectMarshallable::describe(std::wostream& stream, int indent) const {
    describeOpen(stream, indent);
    describeValue(stream, indent, L"connectionID", L"String", connectionID_.storedText());
    describeClose(stream, indent);
}
