#pragma once

// IPCDisconnectMarshallable on the wire (all bounds -1, version 1000000):
//
//   0  2  00 B5        type code 181
//   2  4  FF FF FF FF  lower bound (the caller's; -1 at top level)
//   6  4  FF FF FF FF  upper bound
//  10  4  00 0F 42 40  version 1000000
//  14  4  length of what follows
//  18 14+ commonString: 00 07, FF FF FF FF, FF FF FF FF, byte count, text
//  32 14+ connectionID: 00 07, FF FF FF FF, FF FF FF FF, byte count, text
//
// A null or empty string is the byte count 0, which reads back as null.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "ipc/IPCMessageMarshallable.h"
#include "ipc/NullableString.h"

// Sent by either side before it closes a connection. Carries the
// client's identifier, connectionID (nullable, default and initial value the
// empty string, not null). A plain value, used by one thread at a time.
class IPCDisconnectMarshallable : public IPCMessageMarshallable {
  public:
    static constexpr int16_t kTypeCode = 181;
    // "IPCDisconnectMarshallable"; one constant for the process.
    static const std::wstring& staticTypeName();

    IPCDisconnectMarshallable();
    // Copies the stored texts; the copy's null flags are clear.
    IPCDisconnectMarshallable(const IPCDisconnectMarshallable& other);
    IPCDisconnectMarshallable& operator=(const IPCDisconnectMarshallable& other);
    ~IPCDisconnectMarshallable() override;

    // The stored text, or the null-string constant (by identity) when null.
    const std::wstring& getConnectionID() const { return connectionID_.get(); }
    // The null-string constant makes it null; any other string is copied.
    void setConnectionID(const std::wstring& value) { connectionID_.set(value); }

    int16_t typeCode() const override { return kTypeCode; }
    const std::wstring& typeName() const override { return staticTypeName(); }
    int32_t version() const override { return kVersion; }
    // Same object, or same type code, commonString and connectionID texts.
    bool equals(const quarl_communication_dataflow::Marshallable* other) const override;
    uint32_t hash() const override;
    std::unique_ptr<quarl_communication_dataflow::Marshallable> clone() const override;
    int32_t writeObject(int32_t lower, int32_t upper) override;
    bool readObject(const std::wstring& typeName, int16_t typeCode, int32_t lower,
                    int32_t upper) override;
    // Three lines: the open tag at indent, connectionID at indent + 1, the
    // close tag at indent.
    void describe(std::wostream& stream, int indent) const override;

  private:
    NullableString connectionID_;
};
