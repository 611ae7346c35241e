#include "dlp/DLPContentMarshallable.h"

#include "marshalling/Hash.h"
#include "marshalling/TypeCodes.h"

using quarl_communication_dataflow::hashCombine;
using quarl_communication_dataflow::kUnbounded;
using quarl_communication_dataflow::Marshallable;

const std::wstring& DLPContentMarshallable::staticTypeName() {
    static const std::wstring name = L"DLPContentMarshallable";
    return name;
}

std::unique_ptr<Marshallable> DLPContentMarshallable::create() {
    return std::make_unique<DLPContentMarshallable>();
}

DLPContentMarshallable::DLPContentMarshallable() = default;

DLPContentMarshallable::DLPContentMarshallable(const DLPContentMarshallable& other) = default;

DLPContentMarshallable& DLPContentMarshallable::operator=(const DLPContentMarshallable& other) =
    default;

DLPContentMarshallable::~DLPContentMarshallable() = default;

bool DLPContentMarshallable::equals(const Marshallable* other) const {
    if (other == this) {
        return true;
    }
    if (!DLPRequestContentMarshallable::equals(other)) {
        return false;
    }
    const auto* content = dynamic_cast<const DLPContentMarshallable*>(other);
    return content != nullptr && key_.sameText(content->key_) &&
           isComplete_ == content->isComplete_;
}

uint32_t DLPContentMarshallable::hash() const {
    uint32_t h = DLPRequestContentMarshallable::hash();
    hashCombine(h, key_.hash());
    hashCombine(h, isComplete_ ? 1u : 0u);
    return h;
}

std::unique_ptr<Marshallable> DLPContentMarshallable::clone() const {
    return std::make_unique<DLPContentMarshallable>(*this);
}

std::unique_ptr<DLPContentMarshallable> DLPContentMarshallable::cloneContent() const {
    return std::make_unique<DLPContentMarshallable>(*this);
}

int32_t DLPContentMarshallable::writeObject(int32_t lower, int32_t upper) {
    const int32_t afterLength = DLPRequestContentMarshallable::writeObject(lower, upper);
    writeNullableString(key_);
    writeBool(isComplete_, kUnbounded, kUnbounded);
    patchLength(afterLength);
    return afterLength;
}

bool DLPContentMarshallable::readObject(const std::wstring& typeName, int16_t typeCode,
                                        int32_t lower, int32_t upper) {
    if (!DLPRequestContentMarshallable::readObject(typeName, typeCode, lower, upper)) {
        return false;
    }
    readNullableString(key_);
    isComplete_ = readBool(false, kUnbounded, kUnbounded);
    return true;
}

void DLPContentMarshallable::describe(std::wostream& stream, int indent) const {
    describeOpen(stream, indent);
    describeValue(stream, indent, L"key", L"String", key_.storedText());
    describeValue(stream, indent, L"isComplete", L"boolean", isComplete_ ? 1 : 0);
    describeClose(stream, indent);
}
