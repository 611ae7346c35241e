#include "logging/IPCLoggingConfigRequestMarshallable.h"

using quarl_communication_dataflow::Marshallable;

const std::wstring& IPCLoggingConfigRequestMarshallable::staticTypeName() {
    static const std::wstring name = L"IPCLoggingConfigRequestMarshallable";
    return name;
}

IPCLoggingConfigRequestMarshallable::IPCLoggingConfigRequestMarshallable() = default;

IPCLoggingConfigRequestMarshallable::IPCLoggingConfigRequestMarshallable(
    const IPCLoggingConfigRequestMarshallable& other) = default;

IPCLoggingConfigRequestMarshallable& IPCLoggingConfigRequestMarshallable::operator=(
    const IPCLoggingConfigRequestMarshallable& other) = default;

IPCLoggingConfigRequestMarshallable::~IPCLoggingConfigRequestMarshallable() = default;

std::unique_ptr<Marshallable> IPCLoggingConfigRequestMarshallable::clone() const {
    return std::make_unique<IPCLoggingConfigRequestMarshallable>(*this);
}

void IPCLoggingConfigRequestMarshallable::describe(std::wostream& stream, int indent) const {
    describeOpen(stream, indent);
    describeClose(stream, indent);
}
