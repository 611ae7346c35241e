#pragma once

#include <cstddef>
#include <cstdint>

namespace quarl_agent {

// GitHub tokens: ghp_, gho_, ghu_, ghs_ or ghr_ followed by 36 letters and
// digits, the last six of which are the CRC32 of the first 30 in base62
// (0-9, A-Z, a-z), and fine-grained personal access tokens: github_pat_
// followed by 22 letters and digits, '_', and 59 letters and digits; as
// whole words. A classic token may be wrapped by one line break inside its
// 36 characters (a mail body, a textarea), which the match includes. A
// placeholder such as ghp_XXXX... fails the checksum.
class GitHubTokenDetector {
  public:
    static constexpr size_t kClassicLength = 4 + 36;
    static constexpr size_t kFineGrainedLength = 11 + 22 + 1 + 59;
    static constexpr size_t kMaxLength = kFineGrainedLength;

    // Tries a token starting at data[pos], a 'g' not preceded by a letter or
    // digit. Returns the length of the match, or 0.
    static size_t matchAt(const uint8_t* data, size_t pos, size_t end);

    // Whether the last six of a classic token's 36 characters are the
    // checksum of the first 30.
    static bool checksumValid(const uint8_t* body36);
    // The six characters of the checksum of a classic token's first 30
    // (for generators of test data).
    static void checksumDigits(const uint8_t* random30, char* out6);
};

}  // namespace quarl_agent
