#pragma once

#include <cstddef>
#include <cstdint>

namespace quarl_agent {

// JSON Web Tokens: three base64url parts split by dots, whose first part
// decodes to a JSON object naming its algorithm ("alg"), and whose second
// part is not empty (the signature may be, for an unsecured token). The
// whole token fits in kMaxLength bytes.
class JwtDetector {
  public:
    static constexpr size_t kMaxLength = 12 * 1024;
    static constexpr size_t kMaxHeader = 1024;

    // Tries a token starting at data[pos], an 'e' not preceded by a letter
    // or digit. Returns the length of the match, or 0. Sets `runEnd` to
    // where the base64url run from pos ends (or where reading it stopped):
    // a start inside that run has at least the rest of it as its header.
    static size_t matchAt(const uint8_t* data, size_t pos, size_t end, size_t& runEnd);
    // Decodes base64url text (no padding) into out; false on a bad length.
    static bool decodeBase64Url(const uint8_t* text, size_t length, uint8_t* out,
                                size_t& outLength);
};

}  // namespace quarl_agent
