#pragma once

#include <cstddef>
#include <cstdint>

namespace quarl_agent {

// International bank account numbers: a country code, two check digits and
// the account part, with the length that country uses, optionally written in
// groups split by single spaces, whose mod-97 check gives 1. Upper case only.
// One line break (after a space or instead of one) may wrap the account
// part, as a mail body or a textarea does.
class IbanDetector {
  public:
    static constexpr size_t kMaxLength = 34 + 9 + 2;

    // Tries an IBAN starting at data[pos], an upper-case letter that is not
    // preceded by a letter or digit. Returns the length of the match, or 0.
    static size_t matchAt(const uint8_t* data, size_t pos, size_t end);
    // The IBAN length of a country, or 0 for a country without IBANs.
    static size_t countryLength(uint8_t first, uint8_t second);
};

}  // namespace quarl_agent
