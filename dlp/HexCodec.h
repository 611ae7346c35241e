#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

// Why hexDecode refused narrow text: the offset of the character at fault in
// it, and what was wrong with it, for people.
struct HexError {
    size_t offset = 0;
    std::string reason;
};
enum class HexBlanks { kRejected, kIgnored };

// The bytes of narrow hexadecimal text (a command line's, a pasted table's),
// either letter case. With HexBlanks::kIgnored, spaces, tabs and line breaks
// between the pairs of digits are skipped, so "01 41 FF FF" reads as it is. A
// bad character fills `error` (when given) with its offset; an odd number of
// digits names the offset of the last digit. Empty text gives no bytes (not
// an error).
std::optional<std::vector<uint8_t>> hexDecode(std::string_view text, HexBlanks blanks,
                                              HexError* error);

}  // namespace quarl_dlp
