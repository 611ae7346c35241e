#pragma once

// IPCLoggerLevelMarshallable on the wire (not an IPC message: no commonString;
// all bounds -1, version 1000000):
//
//   0  2  01 3B        type code 315
//   2  4  FF FF FF FF  lower bound (the caller's; -1 inside a collection)
//   6  4  FF FF FF FF  upper bound
//  10  4  00 0F 42 40  version 1000000
//  14  4  length of what follows
//  18 14+ loggerName: 00 07, FF FF FF FF, FF FF FF FF, byte count, UTF-16 text
//  .. 14  logLevel:   00 02, FF FF FF FF, FF FF FF FF, 4-byte signed threshold
//
// A null or empty name is the byte count 0, which reads back as null.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "marshalling/Marshallable.h"
#include "marshalling/NullableString.h"

// One entry of a logging configuration: the threshold for the logger named
// `loggerName` (the name "DefaultLevel" sets the default threshold). A plain
// value, used by one thread at a time.
class IPCLoggerLevelMarshallable : public quarl_communication_dataflow::Marshallable {
  public:
    static constexpr int16_t kTypeCode = 315;
    static constexpr int32_t kVersion = 1000000;
    // "IPCLoggerLevelMarshallable"; one constant for the process.
    static const std::wstring& staticTypeName();

    IPCLoggerLevelMarshallable();
    IPCLoggerLevelMarshallable(const std::wstring& loggerName, int32_t logLevel);
    // Copies the stored text; the copy's null flag is clear.
    IPCLoggerLevelMarshallable(const IPCLoggerLevelMarshallable& other);
    IPCLoggerLevelMarshallable& operator=(const IPCLoggerLevelMarshallable& other);
    ~IPCLoggerLevelMarshallable() override;

    // The stored text, or the null-string constant (by identity) when null.
    const std::wstring& getLoggerName() const { return loggerName_.get(); }
    // The null-string constant makes it null; any other string is copied.
    void setLoggerName(const std::wstring& value) { loggerName_.set(value); }
    // The name the entry applies to: a null name counts as the empty name.
    std::wstring effectiveLoggerName() const;
    int32_t getLogLevel() const { return logLevel_; }
    void setLogLevel(int32_t value) { logLevel_ = value; }

    int16_t typeCode() const override { return kTypeCode; }
    const std::wstring& typeName() const override { return staticTypeName(); }
    int32_t version() const override { return kVersion; }
    // Same object, or same type code, loggerName text and logLevel.
    bool equals(const quarl_communication_dataflow::Marshallable* other) const override;
    uint32_t hash() const override;
    std::unique_ptr<quarl_communication_dataflow::Marshallable> clone() const override;
    int32_t writeObject(int32_t lower, int32_t upper) override;
    bool readObject(const std::wstring& typeName, int16_t typeCode, int32_t lower,
                    int32_t upper) override;
    // Open tag, loggerName and logLevel lines at indent + 1, close tag.
    void describe(std::wostream& stream, int indent) const override;

  private:
    NullableString loggerName_;  // default and initial value: empty, not null
    int32_t logLevel_ = 0;
};
