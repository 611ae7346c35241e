#pragma once

// The connect and disconnect messages on the wire (all bounds -1, version
// 1000000; only the type code differs: 320 connect, 181 disconnect):
//
//   0  2  01 40        type code (01 40 = 320, 00 B5 = 181)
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
#include "marshalling/NullableString.h"

// The layout the connect and disconnect messages share: the sender's
// connection identifier, connectionID (nullable, default and initial value the
// empty string, not null). Subclasses give the type code, the type name and
// clone. A plain value, used by one thread at a time.
class IPCConnectionMessageMarshallable : public IPCMessageMarshallable {
  public:
    ~IPCConnectionMessageMarshallable() override;

    // The stored text, or the null-string constant (by identity) when null.
    const std::wstring& getConnectionID() const { return connectionID_.get(); }
    // The null-string constant makes it null; any other string is copied.
    void setConnectionID(const std::wstring& value) { connectionID_.set(value); }

    int32_t version() const override { return kVersion; }
    // Same type code, commonString and connectionID text.
    bool equals(const quarl_communication_dataflow::Marshallable* other) const override;
    uint32_t hash() const override;
    int32_t writeObject(int32_t lower, int32_t upper) override;
    bool readObject(const std::wstring& typeName, int16_t typeCode, int32_t lower,
                    int32_t upper) override;
    // Three lines; only connectionID is described.
    void describe(std::wostream& stream, int indent) const override;

  protected:
    IPCConnectionMessageMarshallable();
    // Copies the stored texts; the copy's null flags are clear.
    IPCConnectionMessageMarshallable(const IPCConnectionMessageMarshallable& other);
    IPCConnectionMessageMarshallable& operator=(const IPCConnectionMessageMarshallable& other);

  private:
    NullableString connectionID_;
};
