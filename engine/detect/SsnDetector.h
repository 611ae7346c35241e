#pragma once

#include <cstddef>
#include <cstdint>

namespace quarl_agent {

// US social security numbers written as AAA-GG-SSSS or AAA GG SSSS, under the
// issuing rules: no area 000, 666 or 900 to 999, no group 00, no serial
// 0000. Nine unbroken digits are too common (order numbers, phone numbers)
// to be taken for one.
class SsnDetector {
  public:
    static constexpr size_t kMaxLength = 11;

    // Tries a number starting at data[pos], a digit not preceded by a letter
    // or digit. Returns the length of the match, or 0.
    static size_t matchAt(const uint8_t* data, size_t begin, size_t pos, size_t end);
};

}  // namespace quarl_agent
