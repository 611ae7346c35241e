#pragma once

#include <cstddef>
#include <cstdint>

namespace quarl_util {

// One 32-bit value from the platform's cryptographically strong random source:
// rand_s on Windows, std::random_device natively. A failure of the source is
// not reported; the value is then 0. Any thread may call it.
uint32_t secureRandom32();

// Fills `count` bytes from the same source. False when the source failed (the
// bytes are then not to be used): unlike secureRandom32, a caller that needs
// the bits to be unpredictable (a name nobody may guess) learns of it.
bool secureRandomBytes(uint8_t* bytes, size_t count);

}  // namespace quarl_util
