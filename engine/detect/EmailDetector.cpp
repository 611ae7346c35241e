#include "engine/detect/EmailDetector.h"

#include "engine/detect/TextClass.h"

namespace quarl_agent {

namespace {

// Per byte: kLocal for what a local part holds, kLabel for what a domain
// label holds, kLetter for a letter.
constexpr uint8_t kLocal = 1;
constexpr uint8_t kLabel = 2;
constexpr uint8_t kLetter = 4;

struct AddressTable {
    uint8_t flags[256];
};

constexpr AddressTable makeAddressTable() {
    AddressTable t{};
    for (int c = 0; c < 256; ++c) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool alnum = letter || (c >= '0' && c <= '9');
        uint8_t f = 0;
        if (alnum || c == '.' || c == '_' || c == '%' || c == '+' || c == '-') {
            f |= kLocal;
        }
        if (alnum || c == '-') {
            f |= kLabel;
        }
        if (letter) {
            f |= kLetter;
        }
        t.flags[c] = f;
    }
    return t;
}

constexpr AddressTable kAddress = makeAddressTable();

bool isLocalChar(uint8_t c) {
    return (kAddress.flags[c] & kLocal) != 0;
}

// The end of the domain after the '@' at data[at] (labels split by dots,
// the last one of two or more letters), or 0 when there is none.
size_t domainEnd(const uint8_t* data, size_t at, size_t end) {
    size_t i = at + 1;
    size_t labels = 0;
    size_t matchEnd = 0;
    while (i < end && i - at - 1 < EmailDetector::kMaxDomain) {
        const size_t labelStart = i;
        uint8_t all = kLetter;
        while (i < end && i - labelStart < 63) {
            const uint8_t f = kAddress.flags[data[i]];
            if ((f & kLabel) == 0) {
                break;
            }
            all &= f;
            ++i;
        }
        if (i == labelStart || data[labelStart] == '-' || data[i - 1] == '-') {
            break;
        }
        ++labels;
        if (labels >= 2 && all != 0 && i - labelStart >= 2) {
            matchEnd = i;
        }
        if (i + 1 < end && data[i] == '.' && TextClass::isAlnum(data[i + 1])) {
            ++i;
            continue;
        }
        break;
    }
    if (matchEnd != 0 && matchEnd < end &&
        (TextClass::isWord(data[matchEnd]) || data[matchEnd] == '_' || data[matchEnd] == '@')) {
        return 0;
    }
    return matchEnd;
}

}  // namespace

size_t EmailDetector::matchAround(const uint8_t* data, size_t begin, size_t at, size_t end,
                                  size_t& start) {
    // The domain first: most look-alikes ("name@localhost", a stray '@')
    // fail there, before their local part is read.
    const size_t matchEnd = domainEnd(data, at, end);
    if (matchEnd == 0) {
        return 0;
    }
    // The local part, backwards from the '@'.
    size_t s = at;
    while (s > begin && at - s < kMaxLocal && isLocalChar(data[s - 1])) {
        --s;
    }
    if (s == at || (s > begin && (isLocalChar(data[s - 1]) || data[s - 1] >= 0x80))) {
        return 0;  // empty, or longer than any address allows
    }
    while (s < at && data[s] == '.') {
        ++s;  // a sentence's full stop before the address is not part of it
    }
    if (s == at || data[at - 1] == '.') {
        return 0;
    }
    for (size_t k = s + 1; k < at; ++k) {
        if (data[k] == '.' && data[k - 1] == '.') {
            return 0;
        }
    }
    start = s;
    return matchEnd - s;
}

}  // namespace quarl_agent
