#include "dlp/DLPConfigurationMarshallable.h"

#include "marshalling/Hash.h"

using quarl_communication_dataflow::hashCombine;
using quarl_communication_dataflow::Marshallable;

const std::wstring& DLPConfigurationMarshallable::staticTypeName() {
    static const std::wstring name = L"DLPConfigurationMarshallable";
    return name;
}

std::unique_ptr<Marshallable> DLPConfigurationMarshallable::create() {
    return std::make_unique<DLPConfigurationMarshallable>();
}

DLPConfigurationMarshallable::DLPConfigurationMarshallable() = default;

DLPConfigurationMarshallable::DLPConfigurationMarshallable(
    const DLPConfigurationMarshallable& other) = default;

DLPConfigurationMarshallable& DLPConfigurationMarshallable::operator=(
    const DLPConfigurationMarshallable& other) = default;

DLPConfigurationMarshallable::~DLPConfigurationMarshallable() = default;

bool DLPConfigurationMarshallable::equals(const Marshallable* other) const {
    if (other == this) {
        return true;
    }
    if (!IPCMessageMarshallable::equals(other)) {
        return false;
    }
    const auto* configuration = dynamic_cast<const DLPConfigurationMarshallable*>(other);
    return configuration != nullptr && key_.sameText(configuration->key_) &&
           fileDirectory_.sameText(configuration->fileDirectory_);
}

uint32_t DLPConfigurationMarshallable::hash() const {
    uint32_t h = IPCMessageMarshallable::hash();
    hashCombine(h, key_.hash());
    hashCombine(h, fileDirectory_.hash());
    return h;
}

std::unique_ptr<Marshallable> DLPConfigurationMarshallable::clone() const {
    return std::make_unique<DLPConfigurationMarshallable>(*this);
}

int32_t DLPConfigurationMarshallable::writeObject(int32_t lower, int32_t upper) {
    const int32_t afterLength = IPCMessageMarshallable::writeObject(lower, upper);
    writeNullableString(key_);
    writeNullableString(fileDirectory_);
    patchLength(afterLength);
    return afterLength;
}

bool DLPConfigurationMarshallable::readObject(const std::wstring& typeName, int16_t typeCode,
                                              int32_t lower, int32_t upper) {
    if (!IPCMessageMarshallable::readObject(typeName, typeCode, lower, upper)) {
        return false;
    }
    readNullableString(key_);
    readNullableString(fileDirectory_);
    return true;
}

void DLPConfigurationMarshallable::describe(std::wostream& stream, int indent) const {
    describeOpen(stream, indent);
    describeValue(stream, indent, L"key", L"String", key_.storedText());
    describeValue(stream, indent, L"fileDirectory", L"String", fileDirectory_.storedText());
    describeClose(stream, indent);
}
