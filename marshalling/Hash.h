#pragma once

#include <cstdint>
#include <string>

namespace quarl_communication_dataflow {

// The hash rule of every marshallable class, in unsigned 32-bit arithmetic on
// every build: h = h ^ (v + 0x9E3779B9 + (h << 6) + (h >> 2)).
// (boost::hash_combine applies this rule only to seeds that are not 32- or
// 64-bit integers; for those it mixes differently, so it is not used here.)
inline void hashCombine(uint32_t& h, uint32_t v) {
    h ^= v + 0x9E3779B9u + (h << 6) + (h >> 2);
}

inline uint32_t hashValue(int64_t v) {
    const auto u = static_cast<uint64_t>(v);
    return static_cast<uint32_t>(u) ^ static_cast<uint32_t>(u >> 32);
}

// A string's hash folds each UTF-16 code unit into 0 with the same rule.
inline uint32_t hashString(const std::wstring& s) {
    uint32_t h = 0;
    for (wchar_t c : s) {
        hashCombine(h, static_cast<uint32_t>(c) & 0xFFFFu);
    }
    return h;
}

}  // namespace quarl_communication_dataflow
