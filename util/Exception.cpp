#include "util/Exception.h"

#include <cstdint>
#include <utility>

namespace quarl_util {

Exception::Exception(std::wstring message) {
    setMessage(std::move(message));
}

Exception::~Exception() = default;

void Exception::setMessage(std::wstring message) {
    message_ = std::move(message);
    narrow_.clear();
    narrow_.reserve(message_.size());
    for (wchar_t c : message_) {
        const auto unit = static_cast<uint32_t>(c);
        narrow_.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
}

}  // namespace quarl_util
