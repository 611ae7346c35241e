#pragma once

// IPCLoggingConfigRequestMarshallable on the wire (all bounds -1, version
// 1000000), 32 bytes when commonString is empty:
//
//   0  2  01 3D        type code 317
//   2  4  FF FF FF FF  lower bound (the caller's; -1 at top level)
//   6  4  FF FF FF FF  upper bound
//  10  4  00 0F 42 40  version 1000000
//  14  4  length of what follows (0x0E with an empty commonString)
//  18 14+ commonString: 00 07, FF FF FF FF, FF FF FF FF, byte count, text
//
// It has no attributes of its own.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "ipc/IPCMessageMarshallable.h"

// Sent to the log server to ask for the current logging configuration, which
// comes back as an IPCLoggingConfigMarshallable. A plain value.
class IPCLoggingConfigRequestMarshallable : public IPCMessageMarshallable {
  public:
    static constexpr int16_t kTypeCode = 317;
    // "IPCLoggingConfigRequestMarshallable"; one constant for the process.
    static const std::wstring& staticTypeName();

    IPCLoggingConfigRequestMarshallable();
    IPCLoggingConfigRequestMarshallable(const IPCLoggingConfigRequestMarshallable& other);
    IPCLoggingConfigRequestMarshallable& operator=(
        const IPCLoggingConfigRequestMarshallable& other);
    ~IPCLoggingConfigRequestMarshallable() override;

    int16_t typeCode() const override { return kTypeCode; }
    const std::wstring& typeName() const override { return staticTypeName(); }
    int32_t version() const override { return kVersion; }
    std::unique_ptr<quarl_communication_dataflow::Marshallable> clone() const override;
    // Only the open and the close tag, both at indent.
    void describe(std::wostream& stream, int indent) const override;
};
