#include "util/SecureRandom.h"

// _CRT_RAND_S is defined on every target of the Windows build, before the
// first <stdlib.h>, so rand_s is declared here.
#include <cstdlib>

#ifndef _WIN32
#include <random>
#endif

namespace quarl_util {

uint32_t secureRandom32() {
    unsigned int value = 0;
#ifdef _WIN32
    if (rand_s(&value) != 0) {
        value = 0;
    }
#else
    // Reads the kernel's random source (getrandom or /dev/urandom) under libstdc++
    // and libc++; it throws only when no such source exists.
    try {
        std::random_device device;
        value = device();
    } catch (...) {
        value = 0;
    }
#endif
    return static_cast<uint32_t>(value);
}

bool secureRandomBytes(uint8_t* bytes, size_t count) {
    size_t filled = 0;
    while (filled < count) {
        unsigned int value = 0;
#ifdef _WIN32
        if (rand_s(&value) != 0) {
            return false;
        }
#else
        try {
            std::random_device device;
            value = device();
        } catch (...) {
            return false;
        }
#endif
        for (int i = 0; i < 4 && filled < count; ++i) {
            bytes[filled++] = static_cast<uint8_t>(value >> (8 * i));
        }
    }
    return true;
}

}  // namespace quarl_util
