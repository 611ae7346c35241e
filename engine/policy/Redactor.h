#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/detect/DetectorKind.h"

namespace quarl_agent {

// The previews that decisions show of what was found. None holds the secret
// in the clear: a card number keeps its last four digits, an IBAN its
// country and last four characters, an SSN its serial, an e-mail address
// its first letter and its domain; keys and tokens keep only the prefix
// that names their kind. A keyword shows the policy's own word.
class Redactor {
  public:
    static std::string preview(DetectorKind kind, const uint8_t* match, size_t length);

    // A name taken from the request that a decision shows without scanning
    // it (a method, a header name, an encoding name): as it is when it reads
    // as a name (up to kMaxLabel letters, dashes, underscores and dots, with
    // at most three digits), else "[redacted]".
    static constexpr size_t kMaxLabel = 64;
    static std::string label(std::string_view text);

    // What a decision shows of a URL in which something was found: its
    // scheme and host, "scheme://host/[redacted]", or "[redacted]" when it
    // has no host.
    static std::string redactedUrl(std::string_view url);
};

}  // namespace quarl_agent
