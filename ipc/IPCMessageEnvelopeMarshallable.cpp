#include "ipc/IPCMessageEnvelopeMarshallable.h"

#include <utility>

#include "marshalling/Hash.h"
#include "marshalling/TypeCodes.h"
#include "marshalling/UnmarshallingException.h"

using quarl_communication_dataflow::kUnbounded;
using quarl_communication_dataflow::Marshallable;
using quarl_communication_dataflow::UnmarshallingException;

const std::wstring& IPCMessageEnvelopeMarshallable::staticTypeName() {
    static const std::wstring name = L"IPCMessageEnvelopeMarshallable";
    return name;
}

const std::wstring& IPCMessageEnvelopeMarshallable::messageTypeName() {
    static const std::wstring name = L"IPCMessageMarshallable";
    return name;
}

IPCMessageEnvelopeMarshallable::IPCMessageEnvelopeMarshallable() = default;

IPCMessageEnvelopeMarshallable::IPCMessageEnvelopeMarshallable(
    std::unique_ptr<IPCMessageMarshallable> message)
    : message_(std::move(message)) {}

IPCMessageEnvelopeMarshallable::IPCMessageEnvelopeMarshallable(
    const IPCMessageEnvelopeMarshallable& other)
    : Marshallable(other), message_(other.message_ ? other.message_->cloneMessage() : nullptr) {}

IPCMessageEnvelopeMarshallable& IPCMessageEnvelopeMarshallable::operator=(
    const IPCMessageEnvelopeMarshallable& other) {
    if (this != &other) {
        Marshallable::operator=(other);
        message_ = other.message_ ? other.message_->cloneMessage() : nullptr;
    }
    return *this;
}

IPCMessageEnvelopeMarshallable::~IPCMessageEnvelopeMarshallable() = default;

void IPCMessageEnvelopeMarshallable::setMessage(std::unique_ptr<IPCMessageMarshallable> message) {
    message_ = std::move(message);
}

bool IPCMessageEnvelopeMarshallable::equals(const Marshallable* other) const {
    if (other == this) {
        return true;
    }
    if (!Marshallable::equals(other)) {
        return false;
    }
    const auto* envelope = dynamic_cast<const IPCMessageEnvelopeMarshallable*>(other);
    if (envelope == nullptr) {
        return false;
    }
    if (message_ == nullptr || envelope->message_ == nullptr) {
        return message_ == nullptr && envelope->message_ == nullptr;
    }
    return message_->equals(envelope->message_.get());
}

uint32_t IPCMessageEnvelopeMarshallable::hash() const {
    uint32_t h = Marshallable::hash();
    quarl_communication_dataflow::hashCombine(h, message_ ? message_->hash() : 0u);
    return h;
}

std::unique_ptr<Marshallable> IPCMessageEnvelopeMarshallable::clone() const {
    return std::make_unique<IPCMessageEnvelopeMarshallable>(*this);
}

int32_t IPCMessageEnvelopeMarshallable::writeObject(int32_t lower, int32_t upper) {
    const int32_t afterLength = Marshallable::writeObject(lower, upper);
    writeObjectAttribute(message_.get(), kUnbounded, kUnbounded);
    patchLength(afterLength);
    return afterLength;
}

bool IPCMessageEnvelopeMarshallable::readObject(const std::wstring& typeName, int16_t typeCode,
                                                int32_t lower, int32_t upper) {
    if (!Marshallable::readObject(typeName, typeCode, lower, upper)) {
        return false;
    }
    message_.reset();
    std::unique_ptr<Marshallable> object =
        readAnyObjectAttribute(messageTypeName(), kUnbounded, kUnbounded);
    if (object == nullptr) {
        return true;  // the null-object code, or no object: no message
    }
    auto* message = dynamic_cast<IPCMessageMarshallable*>(object.get());
    if (message == nullptr) {
        // The registry knows the code, but for a class that is not a message.
        throw UnmarshallingException(messageTypeName());
    }
    object.release();
    message_.reset(message);
    return true;
}

void IPCMessageEnvelopeMarshallable::describe(std::wostream& stream, int indent) const {
    describeOpen(stream, indent);
    describeNested(stream, indent, L"message", messageTypeName().c_str(), message_.get());
    describeClose(stream, indent);
}
