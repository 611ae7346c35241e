#include "logging/IPCLoggingConfigMarshallable.h"

#include "logging/IPCLoggerLevelMarshallable.h"
#include "marshalling/Hash.h"

using quarl_communication_dataflow::kUnbounded;
using quarl_communication_dataflow::Marshallable;

const std::wstring& IPCLoggingConfigMarshallable::staticTypeName() {
    static const std::wstring name = L"IPCLoggingConfigMarshallable";
    return name;
}

const std::wstring& IPCLoggingConfigMarshallable::loggerLevelsTypeName() {
    static const std::wstring name = L"MarshallableCollection<IPCLoggerLevelMarshallable>";
    return name;
}

IPCLoggingConfigMarshallable::IPCLoggingConfigMarshallable() = default;

IPCLoggingConfigMarshallable::IPCLoggingConfigMarshallable(
    const IPCLoggingConfigMarshallable& other) = default;

IPCLoggingConfigMarshallable& IPCLoggingConfigMarshallable::operator=(
    const IPCLoggingConfigMarshallable& other) = default;

IPCLoggingConfigMarshallable::~IPCLoggingConfigMarshallable() = default;

void IPCLoggingConfigMarshallable::addLoggerLevel(const std::wstring& loggerName,
                                                  int32_t logLevel) {
    loggerLevels_.append(std::make_unique<IPCLoggerLevelMarshallable>(loggerName, logLevel));
}

bool IPCLoggingConfigMarshallable::equals(const Marshallable* other) const {
    if (other == this) {
        return true;
    }
    if (!IPCMessageMarshallable::equals(other)) {
        return false;
    }
    const auto* config = dynamic_cast<const IPCLoggingConfigMarshallable*>(other);
    return config != nullptr && loggerLevels_.equals(&config->loggerLevels_);
}

uint32_t IPCLoggingConfigMarshallable::hash() const {
    uint32_t h = IPCMessageMarshallable::hash();
    quarl_communication_dataflow::hashCombine(h, loggerLevels_.hash());
    return h;
}

std::unique_ptr<Marshallable> IPCLoggingConfigMarshallable::clone() const {
    return std::make_unique<IPCLoggingConfigMarshallable>(*this);
}

int32_t IPCLoggingConfigMarshallable::writeObject(int32_t lower, int32_t upper) {
    const int32_t afterLength = IPCMessageMarshallable::writeObject(lower, upper);
    writeObjectAttribute(&loggerLevels_, kUnbounded, kUnbounded);
    patchLength(afterLength);
    return afterLength;
}

bool IPCLoggingConfigMarshallable::readObject(const std::wstring& typeName, int16_t typeCode,
                                              int32_t lower, int32_t upper) {
    if (!IPCMessageMarshallable::readObject(typeName, typeCode, lower, upper)) {
        return false;
    }
    // An absent collection (code 55, or no attribute) leaves it empty.
    loggerLevels_.clearElements();
    readObjectAttribute(&loggerLevels_, kUnbounded, kUnbounded);
    return true;
}

void IPCLoggingConfigMarshallable::describe(std::wostream& stream, int indent) const {
    describeOpen(stream, indent);
    describeNested(stream, indent, L"loggerLevels", loggerLevelsTypeName().c_str(), &loggerLevels_);
    describeClose(stream, indent);
}
