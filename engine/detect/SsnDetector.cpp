/*
 * Tests one position for a social security number, with the cheap byte checks first and the three
 * values read only once the shape is certain. Nothing is kept between calls, and every test that
 * fails returns 0.
 */
#include "engine/detect/SsnDetector.h"

#include "engine/detect/TextClass.h"

namespace quarl_agent {

namespace {

bool digitsAt(const uint8_t* data, size_t pos, size_t count) {
    for (size_t k = 0; k < count; ++k) {
        if (!TextClass::isDigit(data[pos + k])) {
            return false;
        }
    }
    return true;
}

unsigned valueAt(const uint8_t* data, size_t pos, size_t count) {
    unsigned v = 0;
    for (size_t k = 0; k < count; ++k) {
        v = v * 10 + (data[pos + k] - '0');
    }
    return v;
}

}  // namespace

size_t SsnDetector::matchAt(const uint8_t* data, size_t begin, size_t pos, size_t end) {
    // From here on, all 11 bytes from pos lie before `end`, so the fixed offsets below need no
    // bounds check.
    if (pos + kMaxLength > end) {
        return 0;
    }
    if (pos > begin && (data[pos - 1] == '-' || data[pos - 1] == '.' || data[pos - 1] == '/')) {
        return 0;  // part of a longer dashed or dotted number
    }
    const uint8_t separator = data[pos + 3];
    // Both separators must be the same byte: "123-45 6789" fails here.
    if ((separator != '-' && separator != ' ') || data[pos + 6] != separator) {
        return 0;
    }
    if (!digitsAt(data, pos, 3) || !digitsAt(data, pos + 4, 2) || !digitsAt(data, pos + 7, 4)) {
        return 0;
    }
    if (pos + kMaxLength < end) {
        const uint8_t next = data[pos + kMaxLength];
        if (TextClass::isWord(next) || next == '_') {
            return 0;
        }
        // A dash, dot or slash rejects only with a digit behind it: "123-45-6789." passes,
        // "123-45-6789-1" does not.
        if ((next == '-' || next == '.' || next == '/' || next == separator) &&
            pos + kMaxLength + 1 < end && TextClass::isDigit(data[pos + kMaxLength + 1])) {
            return 0;
        }
    }
    const unsigned area = valueAt(data, pos, 3);
    const unsigned group = valueAt(data, pos + 4, 2);
    const unsigned serial = valueAt(data, pos + 7, 4);
    if (area == 0 || area == 666 || area >= 900 || group == 0 || serial == 0) {
        return 0;
    }
    return kMaxLength;
}

}  // namespace quarl_agent
