#pragma once

// IPCLogStatementMarshallable on the wire (all bounds -1, version 1000000):
//
//   0  2  01 3E        type code 318
//   2  4  FF FF FF FF  lower bound (the caller's; -1 at top level)
//   6  4  FF FF FF FF  upper bound
//  10  4  00 0F 42 40  version 1000000
//  14  4  length of what follows
//  then the attributes, each with a 10-byte header (code, FF FF FF FF, FF FF FF FF):
//   commonString       00 07  byte count, UTF-16 text
//   loggerName         00 07  byte count, UTF-16 text
//   logLevel           00 02  4-byte signed level
//   processID          00 03  8-byte signed (the 32-bit ID sign-extended)
//   threadID           00 03  8-byte signed (the 32-bit ID sign-extended)
//   logMessage         00 07  byte count, UTF-16 text
//   logSourceFileInfo  00 04  2 bytes, 00 01 true / 00 00 false
//   sourceFile         00 07  byte count, UTF-16 text
//   lineNumber         00 02  4-byte signed line
//
// A null or empty string is the byte count 0, which reads back as null.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "ipc/IPCMessageMarshallable.h"
#include "marshalling/NullableString.h"

// One log statement forwarded to the log server. Strings are nullable with
// the empty string as default and initial value; numbers default to 0 and the
// flag to false. A plain value, used by one thread at a time.
class IPCLogStatementMarshallable : public IPCMessageMarshallable {
  public:
    static constexpr int16_t kTypeCode = 318;
    // "IPCLogStatementMarshallable"; one constant for the process.
    static const std::wstring& staticTypeName();

    IPCLogStatementMarshallable();
    // Copies the stored texts and values; the copy's null flags are clear.
    IPCLogStatementMarshallable(const IPCLogStatementMarshallable& other);
    IPCLogStatementMarshallable& operator=(const IPCLogStatementMarshallable& other);
    ~IPCLogStatementMarshallable() override;

    // String getters give the stored text, or the null-string constant (by
    // identity) when null; setters take the null-string constant as null.
    const std::wstring& getLoggerName() const { return loggerName_.get(); }
    void setLoggerName(const std::wstring& value) { loggerName_.set(value); }
    int32_t getLogLevel() const { return logLevel_; }
    void setLogLevel(int32_t value) { logLevel_ = value; }
    int64_t getProcessID() const { return processID_; }
    void setProcessID(int64_t value) { processID_ = value; }
    int64_t getThreadID() const { return threadID_; }
    void setThreadID(int64_t value) { threadID_ = value; }
    const std::wstring& getLogMessage() const { return logMessage_.get(); }
    void setLogMessage(const std::wstring& value) { logMessage_.set(value); }
    bool getLogSourceFileInfo() const { return logSourceFileInfo_; }
    void setLogSourceFileInfo(bool value) { logSourceFileInfo_ = value; }
    const std::wstring& getSourceFile() const { return sourceFile_.get(); }
    void setSourceFile(const std::wstring& value) { sourceFile_.set(value); }
    int32_t getLineNumber() const { return lineNumber_; }
    void setLineNumber(int32_t value) { lineNumber_ = value; }

    int16_t typeCode() const override { return kTypeCode; }
    const std::wstring& typeName() const override { return staticTypeName(); }
    int32_t version() const override { return kVersion; }
    // Same object, or same type code and every attribute equal, in wire order.
    bool equals(const quarl_communication_dataflow::Marshallable* other) const override;
    uint32_t hash() const override;
    std::unique_ptr<quarl_communication_dataflow::Marshallable> clone() const override;
    int32_t writeObject(int32_t lower, int32_t upper) override;
    bool readObject(const std::wstring& typeName, int16_t typeCode, int32_t lower,
                    int32_t upper) override;
    // Open tag, one line per attribute in wire order at indent + 1 (numbers in
    // decimal, the flag as 1 or 0), close tag.
    void describe(std::wostream& stream, int indent) const override;

  private:
    NullableString loggerName_;
    int32_t logLevel_ = 0;
    int64_t processID_ = 0;
    int64_t threadID_ = 0;
    NullableString logMessage_;
    bool logSourceFileInfo_ = false;
    NullableString sourceFile_;
    int32_t lineNumber_ = 0;
};
