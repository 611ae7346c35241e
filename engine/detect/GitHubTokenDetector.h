#pragma once

#include <cstddef>
#include <cstdint>

namespace quarl_agent {

// GitHub tokens: ghp_, gho_, ghu_, ghs_ or ghr_ followed by 36 letters and
// digits, and fine-grained personal access tokens: github_pat_ followed by
// 22 letters and digits, '_', and 59 letters and digits; as whole words.
class GitHubTokenDetector {
  public:
    static constexpr size_t kClassicLength = 4 + 36;
    static constexpr size_t kFineGrainedLength = 11 + 22 + 1 + 59;
    static constexpr size_t kMaxLength = kFineGrainedLength;

    // Tries a token starting at data[pos], a 'g' not preceded by a letter or
    // digit. Returns the length of the match, or 0.
    static size_t matchAt(const uint8_t* data, size_t pos, size_t end);
};

}  // namespace quarl_agent
