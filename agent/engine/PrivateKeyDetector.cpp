/*
 * Matches a PEM private key block at a given position and returns its full length, or 0 as soon as
 * the BEGIN line, label, body or END line fails. labelLength() may be called only where matchAt()
 * has succeeded.
 */
#include "agent/engine/PrivateKeyDetector.h"

#include <cstring>

#include "agent/engine/TextClass.h"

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
constexpr size_t kMaxLabel = 40;

bool startsWith(const uint8_t* data, size_t pos, size_t end, const char* text, size_t length) {
    return pos + length <= end && std::memcmp(data + pos, text, length) == 0;
}

// Besides base64 and white space, ':', ',' and '-' admit header lines such as "Proc-Type:
// 4,ENCRYPTED", and the backslash admits line breaks escaped as \n.
bool isBodyChar(uint8_t c) {
    return TextClass::isBase64(c) || c == '\r' || c == '\n' || c == ' ' || c == '\t' || c == ':' ||
           c == ',' || c == '-' || c == '\\';
}

}  // namespace

// Unbounded: a matched label holds only capitals and spaces, so the first '-' ends it; "RSA
// PRIVATE KEY" gives 15.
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
    if (label < kSuffixLength ||
        std::memcmp(data + i - kSuffixLength, kSuffix, kSuffixLength) != 0 ||
        !startsWith(data, i, end, kDashes, kDashesLength)) {
        return 0;
    }
    i += kDashesLength;
    // Subtracting first avoids overflow: pos + kMaxLength is formed only when it lies before end.
    const size_t limit = end - pos > kMaxLength ? pos + kMaxLength : end;
    size_t body = 0;
    while (i < limit) {
        const uint8_t c = data[i];
        // Must precede isBodyChar(), which accepts '-' and would run past the END line.
        if (c == '-' && startsWith(data, i, limit, kEnd, kEndLength)) {
            break;
        }
        if (!isBodyChar(c)) {
            return 0;
        }
        if (TextClass::isBase64(c)) {
            ++body;
        }
        ++i;
    }
    // The loop also stops at limit, so the END marker is tested again.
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
