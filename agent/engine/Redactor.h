#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/engine/DetectorKind.h"

namespace quarl_agent {

// The previews that decisions show of what was found. None holds the secret
// in the clear: a card number keeps its last four digits, an IBAN its
// country and last four characters, an SSN its serial, an e-mail address
// its first letter and its domain; keys and tokens keep only the prefix
// that names their kind. A keyword shows the policy's own word.
class Redactor {
  public:
    static std::string preview(DetectorKind kind, const uint8_t* match, size_t length);
};

}  // namespace quarl_agent
