#pragma once

// IPCLoggingConfigMarshallable on the wire (all bounds -1, version 1000000):
//
//   0  2  01 3C        type code 316
//   2  4  FF FF FF FF  lower bound (the caller's; -1 at top level)
//   6  4  FF FF FF FF  upper bound
//  10  4  00 0F 42 40  version 1000000
//  14  4  length of what follows
//  18 14+ commonString: 00 07, FF FF FF FF, FF FF FF FF, byte count, text
//  .. 22+ loggerLevels, a nested collection (marshalling/MarshallableCollection.h):
//         00 62, FF FF FF FF, FF FF FF FF, FF FF FF FF, length,
//         4-byte element count, then (count not 0) the short 01 3B and each
//         IPCLoggerLevelMarshallable as a complete object with bounds -1, -1.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "ipc/IPCMessageMarshallable.h"
#include "marshalling/MarshallableCollection.h"

// The log server's answer to a configuration request (or a configuration it
// pushes): per-logger thresholds in `loggerLevels`, a collection of
// IPCLoggerLevelMarshallable. The message always holds its collection (a new
// one holds an empty collection, a copy a copy of it); reading replaces its
// elements, and a message without the attribute reads as an empty collection.
// Elements are read through the input's type registry, so a reader registers
// IPCLoggerLevelMarshallable (315) beside this class. A plain value.
class IPCLoggingConfigMarshallable : public IPCMessageMarshallable {
  public:
    static constexpr int16_t kTypeCode = 316;
    // "IPCLoggingConfigMarshallable"; one constant for the process.
    static const std::wstring& staticTypeName();
    // "MarshallableCollection<IPCLoggerLevelMarshallable>", the declared type
    // of the collection attribute.
    static const std::wstring& loggerLevelsTypeName();

    IPCLoggingConfigMarshallable();
    IPCLoggingConfigMarshallable(const IPCLoggingConfigMarshallable& other);
    IPCLoggingConfigMarshallable& operator=(const IPCLoggingConfigMarshallable& other);
    ~IPCLoggingConfigMarshallable() override;

    // The collection, owned by this message; elements added here are owned by it.
    quarl_communication_dataflow::MarshallableCollection& loggerLevels() { return loggerLevels_; }
    const quarl_communication_dataflow::MarshallableCollection& loggerLevels() const {
        return loggerLevels_;
    }
    // Appends one IPCLoggerLevelMarshallable.
    void addLoggerLevel(const std::wstring& loggerName, int32_t logLevel);

    int16_t typeCode() const override { return kTypeCode; }
    const std::wstring& typeName() const override { return staticTypeName(); }
    int32_t version() const override { return kVersion; }
    // Same object, or same type code, commonString and equal collections
    // (element order is not compared).
    bool equals(const quarl_communication_dataflow::Marshallable* other) const override;
    // The collection's hash does not depend on its elements.
    uint32_t hash() const override;
    std::unique_ptr<quarl_communication_dataflow::Marshallable> clone() const override;
    int32_t writeObject(int32_t lower, int32_t upper) override;
    bool readObject(const std::wstring& typeName, int16_t typeCode, int32_t lower,
                    int32_t upper) override;
    // Open tag; the loggerLevels lines at indent + 1 with the collection's
    // elements at indent + 2; close tag.
    void describe(std::wostream& stream, int indent) const override;

  private:
    quarl_communication_dataflow::MarshallableCollection loggerLevels_;
};
