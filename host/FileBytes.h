#pragma once

// Reading a whole file named in UTF-8 (a body file, a script).

#include <string>

namespace quarl_host {

class FileBytes {
  public:
    // True with the file's bytes in `*bytes`; false with the reason in `*error`.
    static bool read(const std::string& path, std::string* bytes, std::string* error);
    // A Windows error code as text for people: "<system message> (error N)".
    static std::string describeError(unsigned long error);
};

}  // namespace quarl_host
