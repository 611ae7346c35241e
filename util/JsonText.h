#pragma once

// JSON string literals for every layer's output lines (the host's request
// lines, the engine's decisions, the agent's records). Portable.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarl_util {

class JsonText {
  public:
    // `bytes` as a JSON string literal, quotes included. Valid UTF-8 passes
    // through; '"' and '\' are escaped, CR, LF and tab as \r, \n, \t, other
    // control characters and DEL as \u00XX; a byte that is not part of valid
    // UTF-8 becomes \u00XX (its value as a code point), so the output is
    // always valid JSON, whatever the input.
    static std::string quote(std::string_view bytes);
    // The same, appended to `out`.
    static void append(std::string& out, std::string_view bytes);
};

}  // namespace quarl_util
