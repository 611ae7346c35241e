#pragma once

// Layout: see IPCConnectionMessageMarshallable.h (type code 320).

#include <cstdint>
#include <memory>
#include <string>

#include "ipc/IPCConnectionMessageMarshallable.h"

// Sent by a client right after it opens a connection.
// Carries the sender's connectionID. A plain value, used by one thread at a
// time.
class IPCConnectMarshallable : public IPCConnectionMessageMarshallable {
  public:
    static constexpr int16_t kTypeCode = 320;
    // "IPCConnectMarshallable"; one constant for the process.
    static const std::wstring& staticTypeName();

    IPCConnectMarshallable();
    IPCConnectMarshallable(const IPCConnectMarshallable& other);
    IPCConnectMarshallable& operator=(const IPCConnectMarshallable& other);
    ~IPCConnectMarshallable() override;

    int16_t typeCode() const override { return kTypeCode; }
    const std::wstring& typeName() const override { return staticTypeName(); }
    std::unique_ptr<quarl_communication_dataflow::Marshallable> clone() const override;
};
