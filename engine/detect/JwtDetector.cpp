/*
 * Recognizes a JSON Web Token in raw bytes by cheap tests first and decoding last. matchAt checks
 * the three opening characters, measures the first base64url run, decodes it to a stack buffer and
 * lets JsonShape and a search for "alg" judge the result. The payload and signature are only
 * measured, not decoded. Nothing is kept between calls; the caller gets the end of the first run
 * back through runEnd.
 */
#include "engine/detect/JwtDetector.h"

#include <algorithm>
#include <cstring>

#include "engine/detect/TextClass.h"

namespace quarl_agent {

namespace {

int base64UrlValue(uint8_t c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '-') {
        return 62;
    }
    if (c == '_') {
        return 63;
    }
    return -1;
}

size_t base64UrlRun(const uint8_t* data, size_t i, size_t limit) {
    const size_t start = i;
    while (i < limit && TextClass::isBase64Url(data[i])) {
        ++i;
    }
    return i - start;
}

// A small JSON reader over a decoded header: enough to tell a JSON object
// from text that only looks like one at its ends.
class JsonShape {
  public:
    JsonShape(const uint8_t* text, size_t length) : p_(text), end_(text + length) {}

    // The whole text is one JSON object (with white space around it).
    bool isObject() {
        space();
        // The brace is tested here because value() would also accept an array, a string or a bare
        // literal.
        if (p_ == end_ || *p_ != '{' || !value(0)) {
            return false;
        }
        space();
        return p_ == end_;
    }

  private:
    static constexpr int kMaxDepth = 8;

    void space() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) {
            ++p_;
        }
    }
    bool take(uint8_t c) {
        space();
        if (p_ != end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    bool string() {
        if (!take('"')) {
            return false;
        }
        while (p_ != end_ && *p_ != '"') {
            if (*p_ < 0x20) {
                return false;
            }
            // The byte after a backslash is stepped over unexamined, so an escaped quote does not
            // end the string.
            if (*p_ == '\\' && ++p_ == end_) {
                return false;
            }
            ++p_;
        }
        return p_ != end_ && *p_++ == '"';
    }
    bool literal() {
        const uint8_t* start = p_;
        while (p_ != end_ && (TextClass::isAlnum(*p_) || *p_ == '-' || *p_ == '+' || *p_ == '.')) {
            ++p_;
        }
        return p_ != start;
    }
    // Depth starts at 0 and grows by one per nested object or array. A value at depth 9 is
    // refused, which bounds the recursion on hostile nesting such as a long run of '['.
    bool value(int depth) {
        space();
        if (p_ == end_ || depth > kMaxDepth) {
            return false;
        }
        if (*p_ == '"') {
            return string();
        }
        if (*p_ == '{') {
            ++p_;
            if (take('}')) {
                return true;
            }
            do {
                if (!string() || !take(':') || !value(depth + 1)) {
                    return false;
                }
            } while (take(','));
            return take('}');
        }
        if (*p_ == '[') {
            ++p_;
            if (take(']')) {
                return true;
            }
            do {
                if (!value(depth + 1)) {
                    return false;
                }
            } while (take(','));
            return take(']');
        }
        return literal();
    }

    // The cursor only moves forward and is compared with end_ before each read, so one JsonShape
    // serves one isObject() call.
    const uint8_t* p_;
    const uint8_t* end_;
};

// A decoded header is a JSON object that names "alg".
bool isJoseHeader(const uint8_t* text, size_t length) {
    if (!JsonShape(text, length).isObject()) {
        return false;
    }
    static constexpr char kAlg[] = "\"alg\"";
    // Written as k + 5 <= length because length - 5 would wrap around for a shorter text.
    for (size_t k = 0; k + 5 <= length; ++k) {
        if (std::memcmp(text + k, kAlg, 5) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool JwtDetector::decodeBase64Url(const uint8_t* text, size_t length, uint8_t* out,
                                  size_t& outLength) {
    // One character left over after groups of four carries 6 bits, too few for a byte.
    if (length % 4 == 1) {
        return false;
    }
    outLength = 0;
    uint32_t bits = 0;
    int held = 0;
    for (size_t k = 0; k < length; ++k) {
        const int v = base64UrlValue(text[k]);
        if (v < 0) {
            return false;
        }
        // Old bits fall off the top of the word harmlessly, as at most 6 are still waiting. For
        // "eyJ" the values 30, 50, 9 give 0x7B after the second character and 0x22 after the
        // third, with 2 bits left over and dropped.
        bits = (bits << 6) | static_cast<uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out[outLength++] = static_cast<uint8_t>(bits >> held);
        }
    }
    return true;
}

size_t JwtDetector::matchAt(const uint8_t* data, size_t pos, size_t end, size_t& runEnd) {
    const size_t limit = end - pos > kMaxLength ? pos + kMaxLength : end;
    runEnd = pos;
    // "eyJ" is how base64url spells an opening brace, a quote and the top bits of a byte in
    // 0x40..0x7F, which covers the ASCII letters.
    if (pos + 3 > limit || data[pos] != 'e' || data[pos + 1] != 'y' || data[pos + 2] != 'J') {
        return 0;
    }
    // The whole run is read once: the caller keeps where it ends, so that
    // the starts inside a long run are turned down without reading it again.
    const size_t header = base64UrlRun(data, pos, limit);
    runEnd = pos + header;
    if (header < 8 || header > kMaxHeader || pos + header >= limit || data[pos + header] != '.') {
        return 0;
    }
    // Sized by the encoded length, which is ample: 1024 characters decode to 768 bytes. The
    // kMaxHeader test above must stay ahead of the decoding, which does not check for room.
    uint8_t decoded[kMaxHeader];
    size_t decodedLength = 0;
    if (!decodeBase64Url(data + pos, header, decoded, decodedLength) ||
        !isJoseHeader(decoded, decodedLength)) {
        return 0;
    }
    size_t i = pos + header + 1;
    const size_t payload = base64UrlRun(data, i, limit);
    i += payload;
    if (payload == 0 || i >= limit || data[i] != '.') {
        return 0;
    }
    ++i;
    i += base64UrlRun(data, i, limit);
    // A run stopped by the length cap may go on past it, while one stopped by the end of the data
    // is complete.
    if (i >= limit && limit != end) {
        return 0;  // longer than any token this detector takes
    }
    // Another dot would mean a fourth part.
    if (i < end && (data[i] == '.' || TextClass::isWord(data[i]))) {
        return 0;
    }
    return i - pos;
}

}  // namespace quarl_agent
