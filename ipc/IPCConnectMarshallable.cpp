#include "ipc/IPCConnectMarshallable.h"

const std::wstring& IPCConnectMarshallable::staticTypeName() {
    static const std::wstring name = L"IPCConnectMarshallable";
    return name;
}

IPCConnectMarshallable::IPCConnectMarshallable() = default;

IPCConnectMarshallable::IPCConnectMarshallable(const IPCConnectMarshallable& other) = default;

IPCConnectMarshallable& IPCConnectMarshallable::operator=(const IPCConnectMarshallable& other) =
    default;

IPCConnectMarshallable::~IPCConnectMarshallable() = default;

std::unique_ptr<quarl_communication_dataflow::Marshallable> IPCConnectMarshallable::clone() const {
    return std::make_unique<IPCConnectMarshallable>(*this);
}
