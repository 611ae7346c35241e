#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarl_dlp {

// Hexadecimal text of the content key, two digits per byte, high half first.
// Portable; any thread may call these.

// The value of one hexadecimal digit (0-9, a-f, A-F), or -1 for any other
// character. Narrow characters convert as they are, so no byte outside ASCII
// is taken for a digit.
int hexDigitValue(wchar_t c);

// Upper-case digits ("0"-"9", "A"-"F"); no bytes give the empty string.
std::wstring hexEncode(const uint8_t* bytes, size_t length);
inline std::wstring hexEncode(const std::vector<uint8_t>& bytes) {
    return hexEncode(bytes.data(), bytes.size());
}

// The bytes of `text`, or nothing when the text is empty, has an odd length or
// holds a character other than 0-9, a-f and A-F.
std::optional<std::vector<uint8_t>> hexDecode(const std::wstring& text);

}  // namespace quarl_dlp
