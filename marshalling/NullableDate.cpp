#include "marshalling/NullableDate.h"

#include <utility>

#include "marshalling/MarshallableConstants.h"

using quarl_communication_dataflow::MarshallableConstants;
using quarl_util::Date;

NullableDate::NullableDate() : NullableDate(MarshallableConstants::defaultDate()) {}

NullableDate::NullableDate(const Date& defaultValue)
    : value_(defaultValue), default_(defaultValue) {}

NullableDate::NullableDate(const NullableDate& other)
    : value_(other.value_), default_(other.default_) {}

NullableDate& NullableDate::operator=(const NullableDate& other) {
    value_ = other.value_;
    null_ = false;
    default_ = other.default_;
    return *this;
}

NullableDate::~NullableDate() = default;

void NullableDate::set(const Date& value) {
    if (MarshallableConstants::isNull(value)) {
        null_ = true;
        return;
    }
    value_ = value;
    null_ = false;
}

const Date& NullableDate::get() const {
    return null_ ? MarshallableConstants::nullDate() : value_;
}

void NullableDate::assignRead(std::optional<Date> value) {
    if (!value) {
        null_ = true;
        return;
    }
    value_ = *value;
    null_ = false;
}

uint32_t NullableDate::hash() const {
    return static_cast<uint32_t>(static_cast<uint64_t>(value_.getTime()));
}
