#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarl_agent {

// Byte classes that every detector and decoder of the engine shares. ASCII
// only: bytes from 0x80 up are neither letters nor digits, but count as word
// bytes so that a keyword never matches inside a UTF-8 word.
class TextClass {
  public:
    static constexpr uint8_t kDigit = 1;
    static constexpr uint8_t kUpper = 2;
    static constexpr uint8_t kLower = 4;
    static constexpr uint8_t kHigh = 8;        // 0x80 and above
    static constexpr uint8_t kBase64Url = 16;  // letters, digits, '-', '_'
    static constexpr uint8_t kBase64 = 32;     // letters, digits, '+', '/', '='

    static uint8_t of(uint8_t c);
    static bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }
    static bool isUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
    static bool isAlnum(uint8_t c) { return (of(c) & (kDigit | kUpper | kLower)) != 0; }
    static bool isWord(uint8_t c) { return (of(c) & (kDigit | kUpper | kLower | kHigh)) != 0; }
    static bool isBase64Url(uint8_t c) { return (of(c) & kBase64Url) != 0; }
    static bool isBase64(uint8_t c) { return (of(c) & kBase64) != 0; }
    static uint8_t lower(uint8_t c) { return isUpper(c) ? static_cast<uint8_t>(c + 32) : c; }
    // The value of a hexadecimal digit, or -1.
    static int hexValue(uint8_t c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        c = lower(c);
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        return -1;
    }

    static bool equalsIgnoringCase(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (size_t k = 0; k < a.size(); ++k) {
            if (lower(static_cast<uint8_t>(a[k])) != lower(static_cast<uint8_t>(b[k]))) {
                return false;
            }
        }
        return true;
    }
    static std::string lowered(std::string_view s) {
        std::string out(s);
        for (char& c : out) {
            c = static_cast<char>(lower(static_cast<uint8_t>(c)));
        }
        return out;
    }
    // The length of the line break at data[i] ("\n" or "\r\n"), reading no
    // further than `end`; 0 where there is none. The detectors take one
    // line break where a text wraps a secret (a textarea, a mail body).
    static size_t lineBreakAt(const uint8_t* data, size_t i, size_t end) {
        if (i < end && data[i] == '\n') {
            return 1;
        }
        return i + 1 < end && data[i] == '\r' && data[i + 1] == '\n' ? 2 : 0;
    }
    // Without leading and trailing spaces and tabs.
    static std::string_view trimmed(std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
            s.remove_prefix(1);
        }
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
            s.remove_suffix(1);
        }
        return s;
    }
};

namespace text_class_detail {

struct Table {
    uint8_t flags[256];
};

constexpr Table makeTable() {
    Table t{};
    for (int c = 0; c < 256; ++c) {
        uint8_t f = 0;
        if (c >= '0' && c <= '9') {
            f = TextClass::kDigit | TextClass::kBase64Url | TextClass::kBase64;
        } else if (c >= 'A' && c <= 'Z') {
            f = TextClass::kUpper | TextClass::kBase64Url | TextClass::kBase64;
        } else if (c >= 'a' && c <= 'z') {
            f = TextClass::kLower | TextClass::kBase64Url | TextClass::kBase64;
        } else if (c == '-' || c == '_') {
            f = TextClass::kBase64Url;
        } else if (c == '+' || c == '/' || c == '=') {
            f = TextClass::kBase64;
        } else if (c >= 0x80) {
            f = TextClass::kHigh;
        }
        t.flags[c] = f;
    }
    return t;
}

inline constexpr Table kTable = makeTable();

}  // namespace text_class_detail

inline uint8_t TextClass::of(uint8_t c) {
    return text_class_detail::kTable.flags[c];
}

}  // namespace quarl_agent
