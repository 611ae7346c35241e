#pragma once

#include <string>

namespace quarl_inspect {

// Turns decoded text into what the inspector prints. Text decoded from
// outside bytes may hold control characters; printed raw they could move
// the cursor or rewrite a terminal's state, so they are shown as \xNN.
class PrintableText {
  public:
    // Model text (UTF-16 code units, one per wchar_t, as the marshalling layer
    // reads them) as UTF-8. Surrogate pairs are joined; a lone surrogate
    // becomes U+FFFD. Tab and line feed, which the model text's layout uses,
    // stay; every other C0 or C1 control character and DEL become \xNN.
    static std::string fromModelText(const std::wstring& text);

    // 8-bit bytes of a captured request (header lines, the request line):
    // printable ASCII stays, every other byte becomes \xNN.
    static std::string fromBytes(const std::string& bytes);

  private:
    static void appendEscaped(std::string& out, unsigned value);
};

}  // namespace quarl_inspect
