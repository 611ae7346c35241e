#pragma once

#include <cstddef>
#include <cstdint>

namespace quarl_agent {

// AWS access key IDs: a four-letter prefix of a credential kind (AKIA for a
// long-term key, ASIA for a temporary one, ABIA and ACCA for service keys)
// followed by 16 base32 characters (A to Z, 2 to 7), as a whole word.
class AwsKeyDetector {
  public:
    static constexpr size_t kLength = 20;

    // Tries a key starting at data[pos], an 'A' not preceded by a letter or
    // digit. Returns kLength on a match, or 0.
    static size_t matchAt(const uint8_t* data, size_t pos, size_t end);
};

}  // namespace quarl_agent
