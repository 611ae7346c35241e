#include "ipc/IPCConnectMarshallable.h"

#include "marshalling/Hash.h"

using quarl_communication_dataflow::Marshallable;

const std::wstring& IPCConnectMarshallable::staticTypeName() {
    static const std::wstring name = L"IPCConnectMarshallable";
    return name;
}

IPCConnectMarshallable::IPCConnectMarshallable() = default;

IPCConnectMarshallable::IPCConnectMarshallable(const IPCConnectMarshallable& other) = default;

IPCConnectMarshallable& IPCConnectMarshallable::operator=(const IPCConnectMarshallable& other) =
    default;

IPCConnectMarshallable::~IPCConnectMarshallable() = default;

bool IPCConnectMarshallable::equals(const Marshallable* other) const {
    if (other == this) {
        return true;
    }
    if (!IPCMessageMarshallable::equals(other)) {
        return false;
    }
    const auto* message = dynamic_cast<const IPCConnectMarshallable*>(other);
    return message != nullptr && connectionID_.sameText(message->connectionID_);
}

uint32_t IPCConnectMarshallable::hash() const {
    uint32_t h = IPCMessageMarshallable::hash();
    quarl_communication_dataflow::hashCombine(h, connectionID_.hash());
    return h;
}

std::unique_ptr<Marshallable> IPCConnectMarshallable::clone() const {
    return std::make_unique<IPCConnectMarshallable>(*this);
}

int32_t IPCConnectMarshallable::writeObject(int32_t lower, int32_t upper) {
    const int32_t afterLength = IPCMessageMarshallable::writeObject(lower, upper);
    writeNullableString(connectionID_);
    patchLength(afterLength);
    return afterLength;
}

bool IPCConnectMarshallable::readObject(const std::wstring& typeName, int16_t typeCode,
                                        int32_t lower, int32_t upper) {
    if (!IPCMessageMarshallable::readObject(typeName, typeCode, lower, upper)) {
        return false;
    }
    readNullableString(connectionID_);
    return true;
}

void IPCConnectMarshallable::describe(std::wostream& stream, int indent) const {
    describeOpen(stream, indent);
    describeValue(stream, indent, L"connectionID", L"String", connectionID_.storedText());
    describeClose(stream, indent);
}
