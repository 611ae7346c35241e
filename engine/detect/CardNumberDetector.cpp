#include "engine/detect/CardNumberDetector.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/detect/TextClass.h"

namespace quarl_agent {

namespace {

constexpr size_t kMinDigits = 12;
constexpr size_t kMaxDigits = 19;
constexpr size_t kMinGroup = 3;
constexpr size_t kMaxGroup = 8;

// An issuer range: numbers whose first `prefixDigits` digits lie in
// [low, high] and whose length is in [minLength, maxLength].
struct IssuerRange {
    uint32_t low;
    uint32_t high;
    uint8_t prefixDigits;
    uint8_t minLength;
    uint8_t maxLength;
};

constexpr IssuerRange kIssuers[] = {
    {4, 4, 1, 13, 19},        // Visa (13, 16, 19; checked below)
    {51, 55, 2, 16, 16},      // Mastercard
    {2221, 2720, 4, 16, 16},  // Mastercard 2-series
    {34, 34, 2, 15, 15},      // American Express
    {37, 37, 2, 15, 15},      // American Express
    {6011, 6011, 4, 16, 19},  // Discover
    {644, 649, 3, 16, 19},    // Discover
    {65, 65, 2, 16, 19},      // Discover, RuPay
    {300, 305, 3, 14, 19},    // Diners Club
    {36, 36, 2, 14, 19},      // Diners Club
    {38, 39, 2, 16, 19},      // Diners Club
    {3528, 3589, 4, 16, 19},  // JCB
    {62, 62, 2, 16, 19},      // UnionPay
    {2200, 2204, 4, 16, 19},  // Mir
    {60, 60, 2, 16, 16},      // RuPay
    {50, 50, 2, 12, 19},      // Maestro
    {56, 59, 2, 12, 19},      // Maestro
    {63, 63, 2, 12, 19},      // Maestro
    {67, 67, 2, 12, 19},      // Maestro
};

// Per value of a number's first four digits, bit n - kMinDigits set when
// some issuer's range takes numbers of n digits that open with them.
struct IssuerLengths {
    uint8_t lengths[10000];
};

constexpr IssuerLengths makeIssuerLengths() {
    IssuerLengths t{};
    for (const IssuerRange& r : kIssuers) {
        uint32_t scale = 1;
        for (size_t k = r.prefixDigits; k < 4; ++k) {
            scale *= 10;
        }
        uint8_t mask = 0;
        for (size_t n = r.minLength; n <= r.maxLength; ++n) {
            if (r.low == 4 && n != 13 && n != 16 && n != 19) {
                continue;  // Visa issues only these three lengths
            }
            mask = static_cast<uint8_t>(mask | 1u << (n - kMinDigits));
        }
        for (uint32_t lead = r.low * scale; lead < (r.high + 1) * scale; ++lead) {
            t.lengths[lead] = static_cast<uint8_t>(t.lengths[lead] | mask);
        }
    }
    return t;
}

constexpr IssuerLengths kIssuerLengths = makeIssuerLengths();

// How many digits follow one another from data[i], reading no further
// than `stop`.
size_t digitRun(const uint8_t* data, size_t i, size_t stop) {
    size_t n = 0;
#if defined(__SSE2__)
    for (; i + n + 16 <= stop; n += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + n));
        const __m128i digit =
            _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - '0'))),
                           _mm_set1_epi8(static_cast<char>(-128 + 10)));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(digit));
        if (mask != 0xFFFF) {
            return n + static_cast<size_t>(__builtin_ctz(~mask));
        }
    }
#endif
    while (i + n < stop && TextClass::isDigit(data[i + n])) {
        ++n;
    }
    return n;
}

// Whether two or more groups with digits lie just before data[pos], split
// by the separator that precedes it: then the number is the tail of a
// longer grouped code (an account number with a typo, say), not a card
// number.
bool continuesGroupedCode(const uint8_t* data, size_t begin, size_t pos) {
    if (pos < begin + 2 || (data[pos - 1] != ' ' && data[pos - 1] != '-') ||
        !TextClass::isDigit(data[pos - 2])) {
        return false;
    }
    const uint8_t sep = data[pos - 1];
    size_t groupsBefore = 0;
    size_t k = pos - 1;  // at a separator
    while (groupsBefore < 2 && k > begin && data[k] == sep) {
        size_t j = k;
        bool hasDigit = false;
        while (j > begin && TextClass::isAlnum(data[j - 1]) && k - j <= kMaxGroup) {
            hasDigit = hasDigit || TextClass::isDigit(data[j - 1]);
            --j;
        }
        if (!hasDigit || k - j > kMaxGroup || (j > begin && TextClass::isAlnum(data[j - 1]))) {
            break;
        }
        ++groupsBefore;
        if (j == begin) {
            break;
        }
        k = j - 1;
    }
    return groupsBefore >= 2;
}

// Whether the number at data[pos], `digits[0, count)` grouped by
// `separator`, is the rest of a longer number cut off before it: a group of
// four digits just before it, split from it by that separator or by a line
// break (a wrapped number), with a byte that is no letter or digit before
// it, with which it makes a 4-4-4-4 or 4-4-4-4-3 number (`fours`: its own
// first two groups are of four digits) that an issuer gives to the numbers
// opening so.
bool endsLongerNumber(const uint8_t* data, size_t begin, size_t pos, const uint8_t* digits,
                      size_t count, uint8_t separator, bool fours) {
    constexpr size_t kGroup = 4;
    if (separator == 0 || !fours || (count + kGroup != 16 && count + kGroup != kMaxDigits)) {
        return false;
    }
    size_t k = pos;  // where the group before ends
    if (k > begin && data[k - 1] == separator) {
        --k;
    } else if (k > begin && data[k - 1] == '\n') {
        k -= k - 1 > begin && data[k - 2] == '\r' ? 2 : 1;
    } else {
        return false;
    }
    if (k < begin + kGroup || (k > begin + kGroup && TextClass::isAlnum(data[k - kGroup - 1]))) {
        return false;
    }
    uint8_t all[kMaxDigits];
    for (size_t n = 0; n < kGroup; ++n) {
        const uint8_t c = data[k - kGroup + n];
        if (!TextClass::isDigit(c)) {
            return false;
        }
        all[n] = static_cast<uint8_t>(c - '0');
    }
    for (size_t n = 0; n < count; ++n) {
        all[kGroup + n] = digits[n];
    }
    return CardNumberDetector::issuerValid(all, kGroup + count);
}

// Whether a comma at data[i] is a decimal comma: one or two digits after
// it, then the end of the text or a byte that no field separator or date
// is ("1234,50 EUR"). After anything else the comma ends a field, as in a
// CSV row ("4111111111111111,12/29").
bool isDecimalComma(const uint8_t* data, size_t i, size_t end) {
    size_t k = i + 1;
    while (k < end && k - i <= 3 && TextClass::isDigit(data[k])) {
        ++k;
    }
    const size_t fraction = k - i - 1;
    if (fraction == 0 || fraction > 2) {
        return false;
    }
    if (k == end) {
        return true;
    }
    const uint8_t c = data[k];
    return !TextClass::isWord(c) && c != ',' && c != '/' && c != '-' && c != ':' && c != ';' &&
           c != '|' && c != '\t' && c != '\r' && c != '\n';
}

// Whether the number that ends before data[i] runs on into a longer code:
// glued to a word, or followed by a decimal point, a decimal comma or a
// dash and more of the code.
bool runsOn(const uint8_t* data, size_t i, size_t end) {
    if (i >= end) {
        return false;
    }
    const uint8_t next = data[i];
    if (TextClass::isWord(next) || next == '_') {
        return true;
    }
    if (i + 1 >= end || !TextClass::isAlnum(data[i + 1])) {
        return false;
    }
    if (next == ',') {
        return isDecimalComma(data, i, end);
    }
    return next == '.' || next == '-';  // a decimal or an ID
}

}  // namespace

bool CardNumberDetector::luhnValid(const uint8_t* digits, size_t count) {
    unsigned sum = 0;
    bool doubleIt = false;
    for (size_t k = count; k-- > 0;) {
        unsigned d = digits[k];
        if (doubleIt) {
            d *= 2;
            if (d > 9) {
                d -= 9;
            }
        }
        sum += d;
        doubleIt = !doubleIt;
    }
    return sum % 10 == 0;
}

bool CardNumberDetector::issuerValid(const uint8_t* digits, size_t count) {
    if (count < kMinDigits || count > kMaxDigits) {
        return false;  // no issuer's numbers are that short or long
    }
    const uint32_t lead = digits[0] * 1000u + digits[1] * 100u + digits[2] * 10u + digits[3];
    return (kIssuerLengths.lengths[lead] >> (count - kMinDigits) & 1) != 0;
}

size_t CardNumberDetector::matchAt(const uint8_t* data, size_t begin, size_t pos, size_t end) {
    size_t wrapAt = 0;
    const size_t n = matchWithin(data, begin, pos, end, wrapAt);
    // A number that does not go on after a line break ends there: the next
    // line opens with digits of its own.
    return n == 0 && wrapAt != 0 ? matchWithin(data, begin, pos, wrapAt, wrapAt) : n;
}

size_t CardNumberDetector::matchWithin(const uint8_t* data, size_t begin, size_t pos, size_t end,
                                       size_t& wrapAt) {
    // Every issuer's numbers open with 2 to 6: a timestamp or an ID that
    // opens otherwise is turned away before its digits are read.
    if (pos >= end || data[pos] < '2' || data[pos] > '6') {
        return 0;
    }
    // A number glued to the one before it by a dash belongs to a longer ID.
    if (pos > begin && data[pos - 1] == '-' && pos - 1 > begin &&
        TextClass::isAlnum(data[pos - 2])) {
        return 0;
    }
    // A decimal fraction ("0.4111...") is no card number either.
    if (pos > begin && data[pos - 1] == '.' && pos - 1 > begin &&
        TextClass::isDigit(data[pos - 2])) {
        return 0;
    }
    uint8_t digits[kMaxDigits];
    size_t count = 0;
    size_t group = 0;
    uint8_t separator = 0;
    // Where the last group before a separator ends (byte index, digits so
    // far): a grouped number may be followed by a further group that is not
    // part of it (a security code).
    size_t lastGroupEnd = 0;
    size_t lastGroupDigits = 0;
    size_t groups = 1;
    size_t firstGroup = 0;  // the digits of the first two groups split by a separator
    size_t secondGroup = 0;
    bool wrapped = false;  // one line break taken between two groups
    size_t i = pos;
    while (true) {
        // A group's digits in one go; one digit more than still fits is
        // enough to know the number is too long.
        const size_t room = kMaxDigits - count;
        const size_t run = digitRun(data, i, end - i > room ? i + room + 1 : end);
        if (run > room) {
            return 0;  // too long for a card number
        }
        for (size_t k = 0; k < run; ++k) {
            digits[count + k] = static_cast<uint8_t>(data[i + k] - '0');
        }
        count += run;
        group = run;
        i += run;
        if (i >= end) {
            break;
        }
        const uint8_t c = data[i];
        const size_t lineBreak = TextClass::lineBreakAt(data, i, end);
        if (lineBreak != 0 && !wrapped && i + lineBreak < end &&
            TextClass::isDigit(data[i + lineBreak])) {
            // A textarea's wrap: the groups go on on the next line, with
            // the separator they had (or none).
            if (separator != 0 && (group < kMinGroup || group > kMaxGroup)) {
                return 0;
            }
            wrapped = true;
            wrapAt = i;
            ++groups;
            i += lineBreak;
            continue;
        }
        if ((c == ' ' || c == '-' || c == '.') && i + 1 < end && TextClass::isDigit(data[i + 1])) {
            if (separator == 0 && group > kMaxGroup) {
                break;  // an unbroken number, then something else
            }
            if (separator == 0) {
                separator = c;
            } else if (c != separator) {
                return 0;  // mixed separators: a date, a time, a phone number
            }
            if (group < kMinGroup || group > kMaxGroup) {
                return 0;
            }
            if (groups == 1) {
                firstGroup = group;
            } else if (groups == 2) {
                secondGroup = group;
            }
            lastGroupEnd = i;
            lastGroupDigits = count;
            ++groups;
            ++i;
            continue;
        }
        break;
    }
    if (separator != 0 && (group < kMinGroup || group > kMaxGroup)) {
        return 0;
    }
    // One dot is a decimal point: a number grouped by dots has at least
    // three groups, the first of four digits and the second of four or six
    // (4-4-4-4, 4-6-5, 4-6-4), which decimals and version numbers lack.
    if (separator == '.' &&
        (groups < 3 || firstGroup != 4 || (secondGroup != 4 && secondGroup != 6))) {
        return 0;
    }
    if (runsOn(data, i, end)) {
        return 0;
    }
    size_t length = 0;
    size_t taken = 0;  // the digits of the match
    if (count >= kMinDigits && issuerValid(digits, count) && luhnValid(digits, count)) {
        length = i - pos;
        taken = count;
    } else if (separator == ' ' && lastGroupDigits > 0) {
        // Only a space-separated number may end one group early.
        const size_t shorter = lastGroupDigits;
        if (shorter >= kMinDigits && issuerValid(digits, shorter) && luhnValid(digits, shorter)) {
            length = lastGroupEnd - pos;
            taken = shorter;
        }
    }
    if (length == 0 || continuesGroupedCode(data, begin, pos) ||
        endsLongerNumber(data, begin, pos, digits, taken, separator,
                         firstGroup == 4 && secondGroup == 4)) {
        return 0;
    }
    return length;
}

}  // namespace quarl_agent
