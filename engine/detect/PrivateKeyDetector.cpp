#include "engine/detect/PrivateKeyDetector.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/detect/TextClass.h"

namespace quarl_agent {

namespace {

constexpr char kBegin[] = "-----BEGIN ";
constexpr size_t kBeginLength = sizeof(kBegin) - 1;
constexpr char kEnd[] = "-----END ";
constexpr size_t kEndLength = sizeof(kEnd) - 1;
constexpr char kDashes[] = "-----";
constexpr size_t kDashesLength = 5;
constexpr char kSuffix[] = "PRIVATE KEY";
constexpr size_t kSuffixLength = sizeof(kSuffix) - 1;
constexpr char kPgpLabel[] = "PGP PRIVATE KEY BLOCK";
constexpr size_t kPgpLabelLength = sizeof(kPgpLabel) - 1;
constexpr size_t kMaxLabel = 40;
constexpr char kPutty[] = "PuTTY-User-Key-File-";
constexpr size_t kPuttyLength = sizeof(kPutty) - 1;
constexpr char kPrivateLines[] = "Private-Lines: ";
constexpr size_t kPrivateLinesLength = sizeof(kPrivateLines) - 1;
constexpr char kPrivateMac[] = "Private-MAC: ";
constexpr size_t kPrivateMacLength = sizeof(kPrivateMac) - 1;
constexpr size_t kMaxPuttyLines = 999;

bool startsWith(const uint8_t* data, size_t pos, size_t end, const char* text, size_t length) {
    return pos + length <= end && std::memcmp(data + pos, text, length) == 0;
}

// What a block's body may hold: 2 for base64 characters, 1 for line breaks,
// blanks, the punctuation of encrypted keys' header lines and the backslash
// of an escaped line break, 0 for anything else.
struct BodyTable {
    uint8_t kind[256];
};

constexpr BodyTable makeBodyTable() {
    BodyTable t{};
    for (int c = 0; c < 256; ++c) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '+' || c == '/' || c == '=') {
            t.kind[c] = 2;
        } else if (c == '\r' || c == '\n' || c == ' ' || c == '\t' || c == ':' || c == ',' ||
                   c == '-' || c == '\\') {
            t.kind[c] = 1;
        }
    }
    return t;
}

constexpr BodyTable kBody = makeBodyTable();

#if defined(__SSE2__)
inline __m128i equals(__m128i v, char c) {
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
}

// Over the bytes of data[i, stop), none a dash, sixteen at a time while
// sixteen remain: adds the base64 characters to `body` and returns false
// at a byte that no body holds. Leaves i at the rest.
bool scanBody(const uint8_t* data, size_t& i, size_t stop, size_t& body) {
    for (; i + 16 <= stop; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // Letters: v with bit 5 cleared in 'A'..'Z'; digits in '0'..'9'.
        const __m128i folded = _mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xDF)));
        const __m128i letter =
            _mm_cmplt_epi8(_mm_add_epi8(folded, _mm_set1_epi8(static_cast<char>(0x80 - 'A'))),
                           _mm_set1_epi8(static_cast<char>(-128 + 26)));
        const __m128i digit =
            _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - '0'))),
                           _mm_set1_epi8(static_cast<char>(-128 + 10)));
        const __m128i base64 = _mm_or_si128(
            _mm_or_si128(letter, digit),
            _mm_or_si128(_mm_or_si128(equals(v, '+'), equals(v, '/')), equals(v, '=')));
        const __m128i other = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(equals(v, '\r'), equals(v, '\n')),
                         _mm_or_si128(equals(v, ' '), equals(v, '\t'))),
            _mm_or_si128(_mm_or_si128(equals(v, ':'), equals(v, ',')), equals(v, '\\')));
        if (_mm_movemask_epi8(_mm_or_si128(base64, other)) != 0xFFFF) {
            return false;
        }
        body += static_cast<size_t>(
            __builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(base64))));
    }
    return true;
}
#endif

// Where the line that starts at data[i] ends (its line break or `limit`),
// or 0 when it holds a byte that is not printable ASCII.
size_t printableLineEnd(const uint8_t* data, size_t i, size_t limit) {
    while (i < limit && data[i] >= 0x20 && data[i] < 0x7F) {
        ++i;
    }
    return i < limit && data[i] != '\r' && data[i] != '\n' ? 0 : i;
}

// Skips the armor header lines of an OpenPGP block ("Version: ...",
// "Comment: ..."), which run from the line after its BEGIN line to a blank
// line; returns where the body starts, or 0 when they are not there.
size_t skipArmorHeaders(const uint8_t* data, size_t i, size_t limit) {
    size_t lineBreak = TextClass::lineBreakAt(data, i, limit);
    if (lineBreak == 0) {
        return 0;
    }
    i += lineBreak;
    while (i < limit) {
        lineBreak = TextClass::lineBreakAt(data, i, limit);
        if (lineBreak != 0) {
            return i + lineBreak;  // the blank line
        }
        const size_t lineEnd = printableLineEnd(data, i, limit);
        if (lineEnd == 0 || std::memchr(data + i, ':', lineEnd - i) == nullptr) {
            return 0;
        }
        i = lineEnd + TextClass::lineBreakAt(data, lineEnd, limit);
        if (i == lineEnd) {
            return 0;
        }
    }
    return 0;
}

// The number of base64 characters on the line data[i, lineEnd), or 0 when
// it holds anything else.
size_t base64Line(const uint8_t* data, size_t i, size_t lineEnd) {
    for (size_t k = i; k < lineEnd; ++k) {
        if (kBody.kind[data[k]] != 2) {
            return 0;
        }
    }
    return lineEnd - i;
}

// The private lines of a PuTTY key file from data[i], at "Private-Lines: N":
// N lines of base64, then the hex digits of the "Private-MAC: " line if
// there is one. Returns
// where the last of them ends (before its line break), or 0.
size_t puttyPrivatePart(const uint8_t* data, size_t i, size_t limit) {
    i += kPrivateLinesLength;
    size_t lines = 0;
    while (i < limit && TextClass::isDigit(data[i]) && lines <= kMaxPuttyLines) {
        lines = lines * 10 + (data[i++] - '0');
    }
    if (lines == 0 || lines > kMaxPuttyLines) {
        return 0;
    }
    size_t body = 0;
    size_t end = i;
    for (size_t n = 0; n < lines; ++n) {
        const size_t lineBreak = TextClass::lineBreakAt(data, end, limit);
        if (lineBreak == 0) {
            return 0;
        }
        const size_t lineStart = end + lineBreak;
        end = printableLineEnd(data, lineStart, limit);
        const size_t count = end == 0 ? 0 : base64Line(data, lineStart, end);
        if (count == 0) {
            return 0;
        }
        body += count;
    }
    if (body < PrivateKeyDetector::kMinPuttyBody) {
        return 0;
    }
    const size_t macStart = end + TextClass::lineBreakAt(data, end, limit);
    if (macStart != end && startsWith(data, macStart, limit, kPrivateMac, kPrivateMacLength)) {
        size_t macEnd = macStart + kPrivateMacLength;
        while (macEnd < limit && TextClass::hexValue(data[macEnd]) >= 0) {
            ++macEnd;
        }
        if (macEnd > macStart + kPrivateMacLength) {
            end = macEnd;
        }
    }
    return end;
}

}  // namespace

size_t PrivateKeyDetector::matchPuttyAt(const uint8_t* data, size_t pos, size_t end) {
    if (!startsWith(data, pos, end, kPutty, kPuttyLength)) {
        return 0;
    }
    const size_t limit = end - pos > kMaxLength ? pos + kMaxLength : end;
    // The header lines (key type, encryption, comment, the public lines),
    // each printable, up to "Private-Lines: ".
    size_t i = pos;
    while (i < limit) {
        const size_t lineEnd = printableLineEnd(data, i, limit);
        const size_t lineBreak = lineEnd == 0 ? 0 : TextClass::lineBreakAt(data, lineEnd, limit);
        if (lineBreak == 0) {
            return 0;
        }
        i = lineEnd + lineBreak;
        if (startsWith(data, i, limit, kPrivateLines, kPrivateLinesLength)) {
            const size_t partEnd = puttyPrivatePart(data, i, limit);
            return partEnd == 0 ? 0 : partEnd - pos;
        }
    }
    return 0;
}

size_t PrivateKeyDetector::labelLength(const uint8_t* data, size_t pos) {
    size_t n = 0;
    while (data[pos + kBeginLength + n] != '-') {
        ++n;
    }
    return n;
}

size_t PrivateKeyDetector::matchAt(const uint8_t* data, size_t pos, size_t end) {
    if (!startsWith(data, pos, end, kBegin, kBeginLength)) {
        return 0;
    }
    const size_t labelStart = pos + kBeginLength;
    size_t i = labelStart;
    while (i < end && i - labelStart <= kMaxLabel &&
           (TextClass::isUpper(data[i]) || data[i] == ' ')) {
        ++i;
    }
    const size_t label = i - labelStart;
    const bool pgp =
        label == kPgpLabelLength && std::memcmp(data + labelStart, kPgpLabel, kPgpLabelLength) == 0;
    if (label < kSuffixLength ||
        (!pgp && std::memcmp(data + i - kSuffixLength, kSuffix, kSuffixLength) != 0) ||
        !startsWith(data, i, end, kDashes, kDashesLength)) {
        return 0;
    }
    i += kDashesLength;
    const size_t limit = end - pos > kMaxLength ? pos + kMaxLength : end;
    if (pgp && (i = skipArmorHeaders(data, i, limit)) == 0) {
        return 0;
    }
    // The body up to each '-': all of it body characters, until "-----END ".
    size_t body = 0;
    while (i < limit) {
        const void* dash = std::memchr(data + i, '-', limit - i);
        const size_t stop =
            dash ? static_cast<size_t>(static_cast<const uint8_t*>(dash) - data) : limit;
        unsigned all = 2;
#if defined(__SSE2__)
        if (!scanBody(data, i, stop, body)) {
            return 0;
        }
#endif
        for (; i < stop; ++i) {
            const uint8_t k = kBody.kind[data[i]];
            all = k < all ? k : all;
            body += k >> 1;
        }
        if (all == 0) {
            return 0;
        }
        if (i == limit || startsWith(data, i, limit, kEnd, kEndLength)) {
            break;
        }
        if (startsWith(data, i, limit, kDashes, kDashesLength)) {
            return 0;  // another block begins: this one has no end
        }
        ++i;  // a dash inside a header line
    }
    if (body < kMinBody || !startsWith(data, i, limit, kEnd, kEndLength)) {
        return 0;
    }
    i += kEndLength;
    if (i + label + kDashesLength > limit || std::memcmp(data + i, data + labelStart, label) != 0 ||
        !startsWith(data, i + label, limit, kDashes, kDashesLength)) {
        return 0;
    }
    return i + label + kDashesLength - pos;
}

}  // namespace quarl_agent
