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

}  // namespace quarl_util
