#include "ipc/IPCConnectionMessageMarshallable.h"

#include "marshalling/Hash.h"

using quarl_communication_dataflow::Marshallable;

IPCConnectionMessageMarshallable::IPCConnectionMessageMarshallable() = default;

IPCConnectionMessageMarshallable::IPCConnectionMessageMarshallable(
    const IPCConnectionMessageMarshallable& other) = default;

IPCConnectionMessageMarshallable& IPCConnectionMessageMarshallable::operator=(
    const IPCConnectionMessageMarshallable& other) = default;

IPCConnectionMessageMarshallable::~IPCConnectionMessageMarshallable() = default;

bool IPCConnectionMessageMarshallable::equals(const Marshallable* other) const {
    if (other == this) {
        return true;
    }
    if (!IPCMessageMarshallable::equals(other)) {
        return false;
    }
    const auto* message = dynamic_cast<const IPCConnectionMessageMarshallable*>(other);
    return message != nullptr && connectionID_.sameText(message->connectionID_);
}

uint32_t IPCConnectionMessageMarshallable::hash() const {
    uint32_t h = IPCMessageMarshallable::hash();
    quarl_communication_dataflow::hashCombine(h, connectionID_.hash());
    return h;
}

int32_t IPCConnectionMessageMarshallable::writeObject(int32_t lower, int32_t upper) {
    const int32_t afterLength = IPCMessageMarshallable::writeObject(lower, upper);
    writeNullableString(connectionID_);
    patchLength(afterLength);
    return afterLength;
}

bool IPCConnectionMessageMarshallable::readObject(const std::wstring& typeName, int16_t typeCode,
                                                  int32_t lower, int32_t upper) {
    if (!IPCMessageMarshallable::readObject(typeName, typeCode, lower, upper)) {
        return false;
    }
    readNullableString(connectionID_);
    return true;
}

void IPCConnectionMessageMarshallable::describe(std::wostream& stream, int indent) const {
    describeOpen(stream, indent);
    describeValue(stream, indent, L"connectionID", L"String", connectionID_.storedText());
    describeClose(stream, indent);
}
