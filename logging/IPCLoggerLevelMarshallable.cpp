#include "logging/IPCLoggerLevelMarshallable.h"

#include "marshalling/Hash.h"

using quarl_communication_dataflow::kUnbounded;
using quarl_communication_dataflow::Marshallable;

const std::wstring& IPCLoggerLevelMarshallable::staticTypeName() {
    static const std::wstring name = L"IPCLoggerLevelMarshallable";
    return name;
}

IPCLoggerLevelMarshallable::IPCLoggerLevelMarshallable() = default;

IPCLoggerLevelMarshallable::IPCLoggerLevelMarshallable(const std::wstring& loggerName,
                                                       int32_t logLevel)
    : logLevel_(logLevel) {
    loggerName_.set(loggerName);
}

IPCLoggerLevelMarshallable::IPCLoggerLevelMarshallable(const IPCLoggerLevelMarshallable& other) =
    default;

IPCLoggerLevelMarshallable& IPCLoggerLevelMarshallable::operator=(
    const IPCLoggerLevelMarshallable& other) = default;

IPCLoggerLevelMarshallable::~IPCLoggerLevelMarshallable() = default;

std::wstring IPCLoggerLevelMarshallable::effectiveLoggerName() const {
    return loggerName_.isNull() ? std::wstring() : loggerName_.storedText();
}

bool IPCLoggerLevelMarshallable::equals(const Marshallable* other) const {
    if (other == this) {
        return true;
    }
    if (!Marshallable::equals(other)) {
        return false;
    }
    const auto* level = dynamic_cast<const IPCLoggerLevelMarshallable*>(other);
    return level != nullptr && loggerName_.sameText(level->loggerName_) &&
           logLevel_ == level->logLevel_;
}

uint32_t IPCLoggerLevelMarshallable::hash() const {
    uint32_t h = Marshallable::hash();
    quarl_communication_dataflow::hashCombine(h, loggerName_.hash());
    quarl_communication_dataflow::hashCombine(h,
                                              quarl_communication_dataflow::hashValue(logLevel_));
    return h;
}

std::unique_ptr<Marshallable> IPCLoggerLevelMarshallable::clone() const {
    return std::make_unique<IPCLoggerLevelMarshallable>(*this);
}

int32_t IPCLoggerLevelMarshallable::writeObject(int32_t lower, int32_t upper) {
    const int32_t afterLength = Marshallable::writeObject(lower, upper);
    writeString(loggerName_.get(), kUnbounded, kUnbounded);
    writeInt(logLevel_, kUnbounded, kUnbounded);
    patchLength(afterLength);
    return afterLength;
}

bool IPCLoggerLevelMarshallable::readObject(const std::wstring& typeName, int16_t typeCode,
                                            int32_t lower, int32_t upper) {
    if (!Marshallable::readObject(typeName, typeCode, lower, upper)) {
        return false;
    }
    loggerName_.assignRead(readString(loggerName_.defaultValue(), kUnbounded, kUnbounded));
    logLevel_ = readInt(0, kUnbounded, kUnbounded);
    return true;
}

void IPCLoggerLevelMarshallable::describe(std::wostream& stream, int indent) const {
    describeOpen(stream, indent);
    describeValue(stream, indent, L"loggerName", L"String", loggerName_.storedText());
    describeValue(stream, indent, L"logLevel", L"int", static_cast<int64_t>(logLevel_));
    describeClose(stream, indent);
}
