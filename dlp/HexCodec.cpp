#include "dlp/HexCodec.h"

#include <utility>

namespace quarl_dlp {

// Only ASCII letters fold to a-f, which is what lower-casing under the default
// locale gives for every hex digit.
int hexDigitValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    return -1;
}

std::wstring hexEncode(const uint8_t* bytes, size_t length) {
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text;
    text.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

std::optional<std::vector<uint8_t>> hexDecode(const std::wstring& text) {
    // Only ASCII can be a digit: anything else is refused before it could be
    // narrowed into one.
    std::string narrow;
    narrow.reserve(text.size());
    for (const wchar_t c : text) {
        if (static_cast<uint32_t>(c) > 0x7F) {
            return std::nullopt;
        }
        narrow += static_cast<char>(c);
    }
    if (narrow.empty()) {
        return std::nullopt;
    }
    return hexDecode(narrow, HexBlanks::kRejected, nullptr);
}

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string shown(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x21 && byte <= 0x7E) {
        return std::string("'") + c + "'";
    }
    static const char kDigits[] = "0123456789ABCDEF";
    return std::string("byte 0x") + kDigits[byte >> 4] + kDigits[byte & 0xF];
}

}  // namespace

std::optional<std::vector<uint8_t>> hexDecode(std::string_view text, HexBlanks blanks,
                                              HexError* error) {
    auto fail = [&](size_t offset, std::string reason) -> std::optional<std::vector<uint8_t>> {
        if (error != nullptr) {
            *error = HexError{offset, std::move(reason)};
        }
        return std::nullopt;
    };
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    int high = -1;          // the first digit of a pair, while waiting for the second
    size_t highOffset = 0;  // where that digit stands
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (blanks == HexBlanks::kIgnored && isBlank(c)) {
            if (high >= 0) {
                return fail(i, "a blank splits the two digits of a byte");
            }
            continue;
        }
        const int value = hexDigitValue(static_cast<unsigned char>(c));
        if (value < 0) {
            return fail(i, shown(c) + " is not a hexadecimal digit");
        }
        if (high < 0) {
            high = value;
            highOffset = i;
        } else {
            bytes.push_back(static_cast<uint8_t>((high << 4) | value));
            high = -1;
        }
    }
    if (high >= 0) {
        return fail(highOffset, "odd number of hexadecimal digits: this one has no partner");
    }
    return bytes;
}

}  // namespace quarl_dlp
