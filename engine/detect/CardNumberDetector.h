#pragma once

#include <cstddef>
#include <cstdint>

namespace quarl_agent {

// Payment card numbers: 12 to 19 digits, either unbroken or in groups of 3 to
// 8 digits split by one separator (all spaces or all dashes), whose leading
// digits fall in an issuer's range with a length that issuer uses, and whose
// Luhn checksum holds. A number that runs on (more digits, another
// separator and digit, a letter, a decimal point) is not a card number, so
// timestamps, GUIDs and long IDs do not match.
class CardNumberDetector {
  public:
    static constexpr size_t kMaxLength = 19 + 18;

    // Tries a number starting at data[pos], a digit that is not preceded by a
    // letter or digit. Reads at most up to `end`. Returns the length of the
    // match, or 0.
    static size_t matchAt(const uint8_t* data, size_t begin, size_t pos, size_t end);

    // The checks on the digits alone (values 0..9).
    static bool luhnValid(const uint8_t* digits, size_t count);
    static bool issuerValid(const uint8_t* digits, size_t count);
};

}  // namespace quarl_agent
