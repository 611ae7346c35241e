#include "engine/detect/GitHubTokenDetector.h"

#include <zlib.h>

#include <cstring>

#include "engine/detect/TextClass.h"

namespace quarl_agent {

namespace {

constexpr size_t kClassicBody = 36;
constexpr size_t kRandomPart = 30;
constexpr size_t kChecksumDigits = 6;

// Whether p[0, count) are all ASCII letters and digits: every byte read,
// without a branch per byte.
bool alnumRun(const uint8_t* p, size_t count) {
    bool all = true;
    for (size_t k = 0; k < count; ++k) {
        const uint8_t c = p[k];
        all &= static_cast<uint8_t>((c | 0x20) - 'a') < 26 || static_cast<uint8_t>(c - '0') < 10;
    }
    return all;
}

bool endsWord(const uint8_t* data, size_t i, size_t end) {
    return i >= end || (!TextClass::isWord(data[i]) && data[i] != '_');
}

// The value of a base62 digit (0-9, A-Z, a-z); the caller has checked that
// c is a letter or digit.
uint32_t base62Value(uint8_t c) {
    if (TextClass::isDigit(c)) {
        return c - '0';
    }
    return TextClass::isUpper(c) ? c - 'A' + 10u : c - 'a' + 36u;
}

// The 36 characters of a classic token's body from data[i], with at most
// one line break among them, copied to `body`; returns where they end, or
// 0 when they are not there.
size_t wrappedBody(const uint8_t* data, size_t i, size_t end, uint8_t* body) {
    size_t count = 0;
    bool wrapped = false;
    while (count < kClassicBody && i < end) {
        const uint8_t c = data[i];
        if (TextClass::isAlnum(c)) {
            body[count++] = c;
            ++i;
            continue;
        }
        const size_t lineBreak = TextClass::lineBreakAt(data, i, end);
        if (lineBreak == 0 || wrapped || count == 0) {
            return 0;
        }
        wrapped = true;
        i += lineBreak;
    }
    return count == kClassicBody ? i : 0;
}

}  // namespace

void GitHubTokenDetector::checksumDigits(const uint8_t* random30, char* out6) {
    static constexpr char kBase62[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    uLong crc = crc32(0L, random30, static_cast<uInt>(kRandomPart));
    for (size_t k = kChecksumDigits; k-- > 0; crc /= 62) {
        out6[k] = kBase62[crc % 62];
    }
}

bool GitHubTokenDetector::checksumValid(const uint8_t* body36) {
    uint64_t stated = 0;
    for (size_t k = kRandomPart; k < kClassicBody; ++k) {
        stated = stated * 62 + base62Value(body36[k]);
    }
    const uLong crc = crc32(0L, body36, static_cast<uInt>(kRandomPart));
    return stated == crc;
}

size_t GitHubTokenDetector::matchAt(const uint8_t* data, size_t pos, size_t end) {
    const uint8_t* p = data + pos;
    if (pos + kClassicLength <= end && p[0] == 'g' && p[1] == 'h' && p[3] == '_' &&
        (p[2] == 'p' || p[2] == 'o' || p[2] == 'u' || p[2] == 's' || p[2] == 'r')) {
        if (alnumRun(p + 4, kClassicBody)) {
            return endsWord(data, pos + kClassicLength, end) && checksumValid(p + 4)
                       ? kClassicLength
                       : 0;
        }
        uint8_t body[kClassicBody];
        const size_t stop = wrappedBody(data, pos + 4, end, body);
        return stop != 0 && endsWord(data, stop, end) && checksumValid(body) ? stop - pos : 0;
    }
    if (pos + kFineGrainedLength <= end && std::memcmp(p, "github_pat_", 11) == 0) {
        return alnumRun(p + 11, 22) && p[33] == '_' && alnumRun(p + 34, 59) &&
                       endsWord(data, pos + kFineGrainedLength, end)
                   ? kFineGrainedLength
                   : 0;
    }
    return 0;
}

}  // namespace quarl_agent
