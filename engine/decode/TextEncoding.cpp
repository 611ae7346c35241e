/*
 * Recognises UTF-16 and turns code points, windows-1252 bytes and UTF-16 units into UTF-8. The
 * functions keep no state between calls, and the appending ones go through encodeUtf8(), which
 * therefore decides how invalid code points come out.
 */
#include "engine/decode/TextEncoding.h"

namespace quarl_agent {

namespace {

// windows-1252's 0x80..0x9F; 0 where it defines none.
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

TextEncoding::Utf16 TextEncoding::detectUtf16(const uint8_t* data, size_t size, size_t& bomLength) {
    bomLength = 0;
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        bomLength = 2;
        return Utf16::kLittleEndian;
    }
    if (size >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
        bomLength = 2;
        return Utf16::kBigEndian;
    }
    // Without a mark: text in a Latin script has a zero in nearly every
    // odd byte (little-endian) or even byte (big-endian), and hardly any
    // in the others.
    const size_t n = (size < kUtf16SniffBytes ? size : kUtf16SniffBytes) & ~size_t{1};
    // n is rounded down to an even number so that data[k + 1] stays in range below. Fewer than two
    // whole units are too little to judge by.
    if (n < 4) {
        return Utf16::kNone;
    }
    size_t evenZeros = 0;
    size_t oddZeros = 0;
    for (size_t k = 0; k < n; k += 2) {
        evenZeros += data[k] == 0;
        oddZeros += data[k + 1] == 0;
    }
    const size_t units = n / 2;
    // At least 90% zeros on one side and at most 10% on the other. For 64 bytes, or 32 units, that
    // means 29 or more odd zeros and 3 or fewer even ones. A body of nothing but zeros fails both
    // tests and is reported as kNone.
    if (oddZeros * 10 >= units * 9 && evenZeros * 10 <= units) {
        return Utf16::kLittleEndian;
    }
    if (evenZeros * 10 >= units * 9 && oddZeros * 10 <= units) {
        return Utf16::kBigEndian;
    }
    return Utf16::kNone;
}

size_t TextEncoding::encodeUtf8(uint32_t cp, uint8_t* out) {
    // Replaced before the length is chosen, so an invalid value takes the three-byte form of
    // U+FFFD.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        cp = kReplacement;
    }
    if (cp < 0x80) {
        out[0] = static_cast<uint8_t>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
        out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 2;
    }
    // For example, U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
    if (cp < 0x10000) {
        out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
        out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
    return 4;
}

void TextEncoding::appendUtf8(std::string& out, uint32_t cp) {
    uint8_t bytes[4];
    // The argument call fills bytes and gives the length before append() reads them.
    out.append(reinterpret_cast<const char*>(bytes), encodeUtf8(cp, bytes));
}

uint32_t TextEncoding::windows1252(uint8_t byte) {
    // Byte 0x80 gives U+20AC, while 0x81 has a 0 entry and falls through to U+0081.
    if (byte >= 0x80 && byte < 0xA0 && kWindows1252High[byte - 0x80] != 0) {
        return kWindows1252High[byte - 0x80];
    }
    return byte;
}

void TextEncoding::appendUtf16(std::string& out, const uint8_t* data, size_t size, bool bigEndian) {
    uint32_t high = 0;  // a high surrogate waiting for its low one
    // A last byte without its partner is ignored.
    for (size_t k = 0; k + 1 < size; k += 2) {
        const uint32_t unit =
            bigEndian ? (data[k] << 8 | data[k + 1]) : (data[k + 1] << 8 | data[k]);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A second high surrogate replaces the first, which can no longer be paired; the new
            // one goes on waiting.
            if (high != 0) {
                appendUtf8(out, kReplacement);
            }
            high = unit;
            continue;
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF && high != 0) {
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            appendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
            high = 0;
            continue;
        }
        if (high != 0) {
            appendUtf8(out, kReplacement);
            high = 0;
        }
        // A low surrogate with no high one before it also gets here, and encodeUtf8() turns it
        // into U+FFFD.
        appendUtf8(out, unit);
    }
    if (high != 0) {
        appendUtf8(out, kReplacement);
    }
}

}  // namespace quarl_agent
