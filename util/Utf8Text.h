#pragma once

// UTF-8 and wide text, portable (no Windows calls): the one conversion for
// every layer's files, messages, command lines and file names. Wide text is
// UTF-16 where wchar_t is 16 bits (surrogate pairs joined and split), UTF-32
// where it is 32 bits. Any thread may call these.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarl_util {

class Utf8Text {
  public:
    // Appends the UTF-8 bytes of one code point (at most U+10FFFF).
    static void append(std::string& out, uint32_t codePoint);

    // The UTF-8 form of wide text. A lone surrogate or a value past
    // U+10FFFF becomes U+FFFD.
    static std::string fromWide(const std::wstring& text);

    // Wide text from UTF-8. A byte that does not begin a well-formed
    // sequence, an over-long form, a surrogate or a value past U+10FFFF
    // becomes U+FFFD; nothing is refused.
    static std::wstring toWide(const std::string& text);

    // The length of the well-formed UTF-8 sequence of two to four bytes at
    // text[i] (no over-long form, no surrogate, nothing past U+10FFFF), or 0
    // when none starts there (ASCII included).
    static size_t sequenceLength(std::string_view text, size_t i);
};

}  // namespace quarl_util
