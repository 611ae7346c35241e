#pragma once

// Layout: see IPCConnectionMessageMarshallable.h (type code 181).

#include <cstdint>
#include <memory>
#include <string>

#include "ipc/IPCConnectionMessageMarshallable.h"

// Sent by either side before it closes the connection.
// Carries the sender's connectionID. A plain value, used by one thread at a
// time.
class IPCDisconnectMarshallable : public IPCConnectionMessageMarshallable {
  public:
    static constexpr int16_t kTypeCode = 181;
    // "IPCDisconnectMarshallable"; one constant for the process.
    static const std::wstring& staticTypeName();

    IPCDisconnectMarshallable();
    IPCDisconnectMarshallable(const IPCDisconnectMarshallable& other);
    IPCDisconnectMarshallable& operator=(const IPCDisconnectMarshallable& other);
    ~IPCDisconnectMarshallable() override;

    int16_t typeCode() const override { return kTypeCode; }
    const std::wstring& typeName() const override { return staticTypeName(); }
    std::unique_ptr<quarl_communication_dataflow::Marshallable> clone() const override;
};
