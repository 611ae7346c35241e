#pragma once

// DLPConfigurationMarshallable on the wire (all bounds -1, version 9000000):
//
//   0  2  00 F9        type code 249
//   2  4  FF FF FF FF  lower bound (-1 inside an envelope)
//   6  4  FF FF FF FF  upper bound
//  10  4  00 89 54 40  version 9000000
//  14  4  length of what follows
//  18 14+ commonString: 00 07, FF FF FF FF, FF FF FF FF, byte count, text
//  .. 14+ key: String (byte count 0 for null or empty)
//  .. 14+ fileDirectory: String

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "ipc/IPCMessageMarshallable.h"
#include "marshalling/NullableString.h"

// The agent's scan configuration, sent once after the client connects: the
// mask key for content files as hexadecimal text (two digits per byte) and the
// directory in which the client creates them (it may hold environment-variable
// references). Both nullable, default the empty string.
//
// A plain value, used by one thread at a time.
class DLPConfigurationMarshallable : public IPCMessageMarshallable {
  public:
    static constexpr int16_t kTypeCode = 249;
    static constexpr int32_t kVersion = 9000000;
    // "DLPConfigurationMarshallable"; one constant for the process.
    static const std::wstring& staticTypeName();
    // A new default instance, owned by the caller (a type registry factory).
    static std::unique_ptr<quarl_communication_dataflow::Marshallable> create();

    DLPConfigurationMarshallable();
    // Copies the stored texts; the copy's null flags are clear.
    DLPConfigurationMarshallable(const DLPConfigurationMarshallable& other);
    DLPConfigurationMarshallable& operator=(const DLPConfigurationMarshallable& other);
    ~DLPConfigurationMarshallable() override;

    const std::wstring& getKey() const { return key_.get(); }
    void setKey(const std::wstring& value) { key_.set(value); }

    const std::wstring& getFileDirectory() const { return fileDirectory_.get(); }
    void setFileDirectory(const std::wstring& value) { fileDirectory_.set(value); }

    int16_t typeCode() const override { return kTypeCode; }
    const std::wstring& typeName() const override { return staticTypeName(); }
    int32_t version() const override { return kVersion; }
    bool equals(const quarl_communication_dataflow::Marshallable* other) const override;
    uint32_t hash() const override;
    std::unique_ptr<quarl_communication_dataflow::Marshallable> clone() const override;
    int32_t writeObject(int32_t lower, int32_t upper) override;
    bool readObject(const std::wstring& typeName, int16_t typeCode, int32_t lower,
                    int32_t upper) override;
    // Four lines: the open tag, key, fileDirectory, the close tag.
    void describe(std::wostream& stream, int indent) const override;

  private:
    NullableString key_;            // content mask key, hexadecimal text
    NullableString fileDirectory_;  // where content files are created
};
