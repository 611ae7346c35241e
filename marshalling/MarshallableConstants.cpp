#include "marshalling/MarshallableConstants.h"

namespace quarl_communication_dataflow {

namespace {
// Created when the module loads. Two objects with equal values are kept apart
// on purpose: identity, not value, tells the null constants from the defaults.
const std::wstring kNullString;
const std::wstring kDefaultString;
const ByteBuffer kNullByteBuffer;
const ByteBuffer kDefaultByteBuffer = ByteBuffer::allocate(0);
const quarl_util::Date kNullDate(0);
const quarl_util::Date kDefaultDate(0);
}  // namespace

const std::wstring& MarshallableConstants::nullString() {
    return kNullString;
}
const ByteBuffer& MarshallableConstants::nullByteBuffer() {
    return kNullByteBuffer;
}
const quarl_util::Date& MarshallableConstants::nullDate() {
    return kNullDate;
}
const std::wstring& MarshallableConstants::defaultString() {
    return kDefaultString;
}
const ByteBuffer& MarshallableConstants::defaultByteBuffer() {
    return kDefaultByteBuffer;
}
const quarl_util::Date& MarshallableConstants::defaultDate() {
    return kDefaultDate;
}

}  // namespace quarl_communication_dataflow
