#include "dlp/DLPCloseSessionMarshallable.h"

using quarl_communication_dataflow::Marshallable;

const std::wstring& DLPCloseSessionMarshallable::staticTypeName() {
    static const std::wstring name = L"DLPCloseSessionMarshallable";
    return name;
}

std::unique_ptr<Marshallable> DLPCloseSessionMarshallable::create() {
    return std::make_unique<DLPCloseSessionMarshallable>();
}

DLPCloseSessionMarshallable::DLPCloseSessionMarshallable() = default;

DLPCloseSessionMarshallable::DLPCloseSessionMarshallable(const DLPCloseSessionMarshallable& other) =
    default;

DLPCloseSessionMarshallable& DLPCloseSessionMarshallable::operator=(
    const DLPCloseSessionMarshallable& other) = default;

DLPCloseSessionMarshallable::~DLPCloseSessionMarshallable() = default;

std::unique_ptr<Marshallable> DLPCloseSessionMarshallable::clone() const {
    return std::make_unique<DLPCloseSessionMarshallable>(*this);
}

void DLPCloseSessionMarshallable::describe(std::wostream& stream, int indent) const {
    describeOpen(stream, indent);
    describeClose(stream, indent);
}
