#pragma once

// UTF-8 <-> UTF-16 at the host's edges: the command line and file names
// arrive as UTF-16 from Windows; inside, the host works in UTF-8 bytes.

#include <string>

namespace quarl_host {

class TextConversion {
  public:
    // Invalid input is converted with replacement characters, never refused.
    static std::wstring widen(const std::string& utf8);
    static std::string narrow(const std::wstring& utf16);
};

}  // namespace quarl_host
