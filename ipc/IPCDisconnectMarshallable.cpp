#include "ipc/IPCDisconnectMarshallable.h"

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

std::unique_ptr<quarl_communication_dataflow::Marshallable> IPCDisconnectMarshallable::clone()
    const {
    return std::make_unique<IPCDisconnectMarshallable>(*this);
}
