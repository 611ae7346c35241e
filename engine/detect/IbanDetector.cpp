#include "engine/detect/IbanDetector.h"

#include "engine/detect/TextClass.h"

namespace quarl_agent {

namespace {

struct Country {
    char code[3];
    uint8_t length;
};

constexpr Country kCountries[] = {
    {"AD", 24}, {"AE", 23}, {"AL", 28}, {"AT", 20}, {"AZ", 28}, {"BA", 20}, {"BE", 16}, {"BG", 22},
    {"BH", 22}, {"BI", 27}, {"BR", 29}, {"BY", 28}, {"CH", 21}, {"CR", 22}, {"CY", 28}, {"CZ", 24},
    {"DE", 22}, {"DJ", 27}, {"DK", 18}, {"DO", 28}, {"EE", 20}, {"EG", 29}, {"ES", 24}, {"FI", 18},
    {"FK", 18}, {"FO", 18}, {"FR", 27}, {"GB", 22}, {"GE", 22}, {"GI", 23}, {"GL", 18}, {"GR", 27},
    {"GT", 28}, {"HR", 21}, {"HU", 28}, {"IE", 22}, {"IL", 23}, {"IQ", 23}, {"IS", 26}, {"IT", 27},
    {"JO", 30}, {"KW", 30}, {"KZ", 20}, {"LB", 28}, {"LC", 32}, {"LI", 21}, {"LT", 20}, {"LU", 20},
    {"LV", 21}, {"LY", 25}, {"MC", 27}, {"MD", 24}, {"ME", 22}, {"MK", 19}, {"MN", 20}, {"MR", 27},
    {"MT", 31}, {"MU", 30}, {"NI", 28}, {"NL", 18}, {"NO", 15}, {"OM", 23}, {"PK", 24}, {"PL", 28},
    {"PS", 29}, {"PT", 25}, {"QA", 29}, {"RO", 24}, {"RS", 22}, {"RU", 33}, {"SA", 24}, {"SC", 31},
    {"SD", 18}, {"SE", 24}, {"SI", 19}, {"SK", 24}, {"SM", 27}, {"SO", 23}, {"ST", 25}, {"SV", 28},
    {"TL", 23}, {"TN", 24}, {"TR", 26}, {"UA", 29}, {"VA", 22}, {"VG", 24}, {"XK", 20}, {"YE", 30},
};

struct LengthTable {
    uint8_t length[26 * 26];
};

constexpr LengthTable makeLengthTable() {
    LengthTable t{};
    for (const Country& c : kCountries) {
        t.length[(c.code[0] - 'A') * 26 + (c.code[1] - 'A')] = c.length;
    }
    return t;
}

constexpr LengthTable kLengths = makeLengthTable();

// Folds one character into a running value, letters as 10..35. The value
// is reduced mod 97 only when it might overflow: the remainder at the end
// is the same as if every step were reduced.
uint64_t fold(uint64_t value, uint8_t c) {
    if (value >= (uint64_t{1} << 56)) {
        value %= 97;
    }
    if (TextClass::isDigit(c)) {
        return value * 10 + (c - '0');
    }
    return value * 100 + (c - 'A' + 10);
}

}  // namespace

size_t IbanDetector::countryLength(uint8_t first, uint8_t second) {
    if (!TextClass::isUpper(first) || !TextClass::isUpper(second)) {
        return 0;
    }
    return kLengths.length[(first - 'A') * 26 + (second - 'A')];
}

size_t IbanDetector::matchAt(const uint8_t* data, size_t pos, size_t end) {
    if (pos + 4 > end || !TextClass::isDigit(data[pos + 2]) || !TextClass::isDigit(data[pos + 3])) {
        return 0;
    }
    const size_t length = countryLength(data[pos], data[pos + 1]);
    if (length == 0) {
        return 0;
    }
    // The first four characters are the country code and check digits just
    // read; the account part is folded as it is read, skipping single
    // spaces between groups, and those four after it.
    uint64_t value = 0;
    size_t count = 4;
    size_t i = pos + 4;
    bool wrapped = false;  // one line break taken where the text wraps
    while (count < length && i < end) {
        const uint8_t c = data[i];
        if (TextClass::isDigit(c) || TextClass::isUpper(c)) {
            value = fold(value, c);
            ++count;
            ++i;
            continue;
        }
        const size_t blank = c == ' ' ? 1 : 0;
        const size_t lineBreak = wrapped ? 0 : TextClass::lineBreakAt(data, i + blank, end);
        const size_t gap = blank + lineBreak;
        if (gap == 0 || i + gap >= end || !TextClass::isAlnum(data[i + gap])) {
            return 0;
        }
        wrapped = wrapped || lineBreak != 0;
        i += gap;
    }
    if (count < length) {
        return 0;
    }
    if (i < end && (TextClass::isWord(data[i]) || data[i] == '_')) {
        return 0;  // runs on: a longer code, not this IBAN
    }
    for (size_t k = 0; k < 4; ++k) {
        value = fold(value, data[pos + k]);
    }
    return value % 97 == 1 ? i - pos : 0;
}

}  // namespace quarl_agent
