#pragma once

// JSON text for the host's output lines.

#include <string>

namespace quarl_host {

class JsonText {
  public:
    // `bytes` as a JSON string literal, quotes included. Valid UTF-8 passes
    // through; control characters, '"' and '\' are escaped; a byte that is
    // not part of valid UTF-8 becomes \u00XX (its value as a code point), so
    // the output is always valid JSON.
    static std::string quote(const std::string& bytes);
};

}  // namespace quarl_host
