#include "marshalling/NullableString.h"

#include <utility>

#include "marshalling/Hash.h"
#include "marshalling/MarshallableConstants.h"

using quarl_communication_dataflow::MarshallableConstants;

NullableString::NullableString(const std::wstring& defaultValue)
    : value_(defaultValue), default_(defaultValue) {}

NullableString::NullableString(const NullableString& other)
    : value_(other.value_), default_(other.default_) {}

NullableString& NullableString::operator=(const NullableString& other) {
    value_ = other.value_;
    null_ = false;
    default_ = other.default_;
    return *this;
}

NullableString::~NullableString() = default;

void NullableString::set(const std::wstring& value) {
    if (MarshallableConstants::isNull(value)) {
        null_ = true;
        return;
    }
    value_ = value;
    null_ = false;
}

const std::wstring& NullableString::get() const {
    return null_ ? MarshallableConstants::nullString() : value_;
}

void NullableString::assignRead(std::optional<std::wstring> value) {
    if (!value) {
        null_ = true;
        return;
    }
    value_ = std::move(*value);
    null_ = false;
}

uint32_t NullableString::hash() const {
    return quarl_communication_dataflow::hashString(value_);
}
