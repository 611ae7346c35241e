#pragma once

#include <cstdint>

namespace quarl_util {

// One 32-bit value from the platform's cryptographically strong random source:
// rand_s on Windows, std::random_device natively. A failure of the source is
// not reported; the value is then 0. Any thread may call it.
uint32_t secureRandom32();

}  // namespace quarl_util
