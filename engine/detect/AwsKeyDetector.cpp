#include "engine/detect/AwsKeyDetector.h"

#include <cstring>

#include "engine/detect/TextClass.h"

namespace quarl_agent {

size_t AwsKeyDetector::matchAt(const uint8_t* data, size_t pos, size_t end) {
    if (pos + kLength > end) {
        return 0;
    }
    const uint8_t* p = data + pos;
    if (std::memcmp(p, "AKIA", 4) != 0 && std::memcmp(p, "ASIA", 4) != 0 &&
        std::memcmp(p, "ABIA", 4) != 0 && std::memcmp(p, "ACCA", 4) != 0) {
        return 0;
    }
    // Every character checked, without a branch per character: capitals
    // and base32 digits come in no order a branch could learn.
    bool base32 = true;
    for (size_t k = 4; k < kLength; ++k) {
        const uint8_t c = p[k];
        base32 &= static_cast<uint8_t>(c - 'A') < 26 || static_cast<uint8_t>(c - '2') < 6;
    }
    if (!base32) {
        return 0;
    }
    if (pos + kLength < end && (TextClass::isWord(p[kLength]) || p[kLength] == '_')) {
        return 0;
    }
    return kLength;
}

}  // namespace quarl_agent
