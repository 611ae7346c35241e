#include "tests/support/Hex.h"

#include <cstdio>
#include <cstdlib>

namespace quarl_test {

namespace {
int digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
}  // namespace

std::vector<uint8_t> fromHex(const std::string& table) {
    std::vector<uint8_t> bytes;
    int high = -1;
    for (char c : table) {
        if (c == ' ' || c == '\n' || c == '\t' || c == '|') {
            continue;
        }
        const int d = digit(c);
        if (d < 0) {
            std::fprintf(stderr, "bad hex table: %s\n", table.c_str());
            std::abort();
        }
        if (high < 0) {
            high = d;
        } else {
            bytes.push_back(static_cast<uint8_t>(high * 16 + d));
            high = -1;
        }
    }
    if (high >= 0) {
        std::fprintf(stderr, "odd hex table: %s\n", table.c_str());
        std::abort();
    }
    return bytes;
}

std::string toHex(const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t k = 0; k < count; ++k) {
        if (k != 0)
            out.push_back(' ');
        out.push_back(kDigits[bytes[k] >> 4]);
        out.push_back(kDigits[bytes[k] & 15]);
    }
    return out;
}

}  // namespace quarl_test
