#pragma once

#include <cstddef>
#include <cstdint>

namespace quarl_agent {

// E-mail addresses: a local part of up to 64 characters from letters,
// digits and . _ % + - (not starting or ending with a dot, no two dots in a
// row), '@', and a domain of at least two labels (letters, digits, inner
// dashes) whose last label is two or more letters.
class EmailDetector {
  public:
    static constexpr size_t kMaxLocal = 64;
    static constexpr size_t kMaxDomain = 253;
    static constexpr size_t kMaxLength = kMaxLocal + 1 + kMaxDomain;

    // Tries an address around the '@' at data[at], looking back no further
    // than `begin`. On a match sets `start` and returns the length, else 0.
    static size_t matchAround(const uint8_t* data, size_t begin, size_t at, size_t end,
                              size_t& start);
};

}  // namespace quarl_agent
