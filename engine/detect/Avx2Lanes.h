#pragma once

// Sse2Lanes' operations on 32-byte AVX2 vectors. Only the files built with
// -mavx2 (QUARL_ENGINE_AVX2_SOURCES) include this header, and only those
// functions of theirs that run after CpuFeatures::avx2() said yes call it;
// internal linkage, as Sse2Lanes.
#include <cstddef>
#include <cstdint>

#include <immintrin.h>

#if !defined(__AVX2__)
#error "Avx2Lanes.h is for the files built with -mavx2"
#endif

namespace quarl_agent {
namespace {

struct Avx2Lanes {
    using Vector = __m256i;
    static constexpr size_t kBytes = 32;
    static Vector load(const uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static Vector splat(uint8_t c) { return _mm256_set1_epi8(static_cast<char>(c)); }
    static Vector zero() { return _mm256_setzero_si256(); }
    static Vector add(Vector a, Vector b) { return _mm256_add_epi8(a, b); }
    static Vector bitAnd(Vector a, Vector b) { return _mm256_and_si256(a, b); }
    static Vector bitOr(Vector a, Vector b) { return _mm256_or_si256(a, b); }
    static Vector equal(Vector a, Vector b) { return _mm256_cmpeq_epi8(a, b); }
    // Signed bytes.
    static Vector less(Vector a, Vector b) { return _mm256_cmpgt_epi8(b, a); }
    // Bit j is the top bit of byte j.
    static uint64_t bits(Vector m) { return static_cast<uint32_t>(_mm256_movemask_epi8(m)); }
};

}  // namespace
}  // namespace quarl_agent
