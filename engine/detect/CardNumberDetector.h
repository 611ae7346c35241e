#pragma once

#include <cstddef>
#include <cstdint>

namespace quarl_agent {

// Payment card numbers: 12 to 19 digits, either unbroken or in groups of 3 to
// 8 digits split by one separator (all spaces, all dashes or all dots, the
// last in three groups or more, 4 digits then 4 or 6), whose leading digits fall in an issuer's
// range with a length that issuer uses, and whose Luhn checksum holds. One line break ("\n" or
// "\r\n") may stand between two groups, or inside an unbroken number, where a text wraps it. A
// number that runs on (more digits, another separator and digit, a letter, a decimal point or
// comma) is not a card number, so timestamps, GUIDs and long IDs do not match; a comma that ends a
// field (a CSV row) does not run on.
//
// Nor is the rest of a longer number: after two or more groups split by the
// same separator (a longer grouped code), or after the first group of a
// number laid out 4-4-4-4 or 4-4-4-4-3 whose length and leading digits an
// issuer uses. That number is a near miss, a card number with a wrong check
// digit, and its last 12 or 15 digits may pass the checksum by chance
// ("4490 5694 9652 2487": "5694 9652 2487" is no Maestro card of its own).
// A whole card after a number of another shape is still found ("order 634
// 4163 7712 7504 9477"), and so is an unbroken one after a line of digits.
class CardNumberDetector {
  public:
    static constexpr size_t kMaxLength = 19 + 18 + 1;
    // The bytes before a number's start that matchAt reads (two groups of
    // up to 8 alphanumerics, each with its separator, and the byte before
    // them): a scan window keeps at least these.
    static constexpr size_t kMaxLookBehind = 2 * (8 + 1) + 1;

    // Tries a number starting at data[pos], a digit that is not preceded by a
    // letter or digit. Reads at most up to `end`. Returns the length of the
    // match, or 0.
    static size_t matchAt(const uint8_t* data, size_t begin, size_t pos, size_t end);

    // The checks on the digits alone (values 0..9).
    static bool luhnValid(const uint8_t* digits, size_t count);
    static bool issuerValid(const uint8_t* digits, size_t count);

  private:
    // matchAt's reading up to `end`; sets `wrapAt` to the line break it
    // took, if it took one.
    static size_t matchWithin(const uint8_t* data, size_t begin, size_t pos, size_t end,
                              size_t& wrapAt);
};

}  // namespace quarl_agent
