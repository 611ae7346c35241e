#include "ipc/IPCMessageMarshallable.h"

#include "marshalling/Hash.h"
#include "marshalling/TypeCodes.h"
#include "util/Exception.h"

using quarl_communication_dataflow::Marshallable;

IPCMessageMarshallable::IPCMessageMarshallable() = default;

IPCMessageMarshallable::IPCMessageMarshallable(const IPCMessageMarshallable& other) = default;

IPCMessageMarshallable& IPCMessageMarshallable::operator=(const IPCMessageMarshallable& other) =
    default;

IPCMessageMarshallable::~IPCMessageMarshallable() = default;

bool IPCMessageMarshallable::equals(const Marshallable* other) const {
    if (other == this) {
        return true;
    }
    if (!Marshallable::equals(other)) {
        return false;
    }
    const auto* message = dynamic_cast<const IPCMessageMarshallable*>(other);
    return message != nullptr && commonString_.sameText(message->commonString_);
}

uint32_t IPCMessageMarshallable::hash() const {
    uint32_t h = Marshallable::hash();
    quarl_communication_dataflow::hashCombine(h, commonString_.hash());
    return h;
}

int32_t IPCMessageMarshallable::writeObject(int32_t lower, int32_t upper) {
    const int32_t afterLength = Marshallable::writeObject(lower, upper);
    writeNullableString(commonString_);
    patchLength(afterLength);
    return afterLength;
}

bool IPCMessageMarshallable::readObject(const std::wstring& typeName, int16_t typeCode,
                                        int32_t lower, int32_t upper) {
    if (!Marshallable::readObject(typeName, typeCode, lower, upper)) {
        return false;
    }
    readNullableString(commonString_);
    return true;
}

std::unique_ptr<IPCMessageMarshallable> IPCMessageMarshallable::cloneMessage() const {
    std::unique_ptr<Marshallable> copy = clone();
    auto* message = dynamic_cast<IPCMessageMarshallable*>(copy.get());
    if (message == nullptr) {
        throw quarl_util::IllegalStateException(L"clone of " + typeName() +
                                                L" is not an IPC message");
    }
    copy.release();
    return std::unique_ptr<IPCMessageMarshallable>(message);
}
