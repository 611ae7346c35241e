#include "logging/IPCLogStatementMarshallable.h"

#include "marshalling/Hash.h"

using quarl_communication_dataflow::hashCombine;
using quarl_communication_dataflow::hashValue;
using quarl_communication_dataflow::kUnbounded;
using quarl_communication_dataflow::Marshallable;

const std::wstring& IPCLogStatementMarshallable::staticTypeName() {
    static const std::wstring name = L"IPCLogStatementMarshallable";
    return name;
}

IPCLogStatementMarshallable::IPCLogStatementMarshallable() = default;

IPCLogStatementMarshallable::IPCLogStatementMarshallable(const IPCLogStatementMarshallable& other) =
    default;

IPCLogStatementMarshallable& IPCLogStatementMarshallable::operator=(
    const IPCLogStatementMarshallable& other) = default;

IPCLogStatementMarshallable::~IPCLogStatementMarshallable() = default;

bool IPCLogStatementMarshallable::equals(const Marshallable* other) const {
    if (other == this) {
        return true;
    }
    if (!IPCMessageMarshallable::equals(other)) {
        return false;
    }
    const auto* s = dynamic_cast<const IPCLogStatementMarshallable*>(other);
    return s != nullptr && loggerName_.sameText(s->loggerName_) && logLevel_ == s->logLevel_ &&
           processID_ == s->processID_ && threadID_ == s->threadID_ &&
           logMessage_.sameText(s->logMessage_) && logSourceFileInfo_ == s->logSourceFileInfo_ &&
           sourceFile_.sameText(s->sourceFile_) && lineNumber_ == s->lineNumber_;
}

uint32_t IPCLogStatementMarshallable::hash() const {
    uint32_t h = IPCMessageMarshallable::hash();
    hashCombine(h, loggerName_.hash());
    hashCombine(h, hashValue(logLevel_));
    hashCombine(h, hashValue(processID_));
    hashCombine(h, hashValue(threadID_));
    hashCombine(h, logMessage_.hash());
    hashCombine(h, logSourceFileInfo_ ? 1u : 0u);
    hashCombine(h, sourceFile_.hash());
    hashCombine(h, hashValue(lineNumber_));
    return h;
}

std::unique_ptr<Marshallable> IPCLogStatementMarshallable::clone() const {
    return std::make_unique<IPCLogStatementMarshallable>(*this);
}

int32_t IPCLogStatementMarshallable::writeObject(int32_t lower, int32_t upper) {
    const int32_t afterLength = IPCMessageMarshallable::writeObject(lower, upper);
    writeNullableString(loggerName_);
    writeInt(logLevel_, kUnbounded, kUnbounded);
    writeLong(processID_, kUnbounded, kUnbounded);
    writeLong(threadID_, kUnbounded, kUnbounded);
    writeNullableString(logMessage_);
    writeBool(logSourceFileInfo_, kUnbounded, kUnbounded);
    writeNullableString(sourceFile_);
    writeInt(lineNumber_, kUnbounded, kUnbounded);
    patchLength(afterLength);
    return afterLength;
}

bool IPCLogStatementMarshallable::readObject(const std::wstring& typeName, int16_t typeCode,
                                             int32_t lower, int32_t upper) {
    if (!IPCMessageMarshallable::readObject(typeName, typeCode, lower, upper)) {
        return false;
    }
    readNullableString(loggerName_);
    logLevel_ = readInt(0, kUnbounded, kUnbounded);
    processID_ = readLong(0, kUnbounded, kUnbounded);
    threadID_ = readLong(0, kUnbounded, kUnbounded);
    readNullableString(logMessage_);
    logSourceFileInfo_ = readBool(false, kUnbounded, kUnbounded);
    readNullableString(sourceFile_);
    lineNumber_ = readInt(0, kUnbounded, kUnbounded);
    return true;
}

void IPCLogStatementMarshallable::describe(std::wostream& stream, int indent) const {
    describeOpen(stream, indent);
    describeValue(stream, indent, L"loggerName", L"String", loggerName_.storedText());
    describeValue(stream, indent, L"logLevel", L"int", static_cast<int64_t>(logLevel_));
    describeValue(stream, indent, L"processID", L"long", processID_);
    describeValue(stream, indent, L"threadID", L"long", threadID_);
    describeValue(stream, indent, L"logMessage", L"String", logMessage_.storedText());
    describeValue(stream, indent, L"logSourceFileInfo", L"boolean",
                  static_cast<int64_t>(logSourceFileInfo_ ? 1 : 0));
    describeValue(stream, indent, L"sourceFile", L"String", sourceFile_.storedText());
    describeValue(stream, indent, L"lineNumber", L"int", static_cast<int64_t>(lineNumber_));
    describeClose(stream, indent);
}
