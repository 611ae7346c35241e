#pragma once

// The byte operations of 16-byte SSE2 vectors that the engine's vector loops
// are written over, as templates that Avx2Lanes also instantiates for 32-byte
// vectors. On purpose, everything here has internal linkage: a file built
// with -mavx2 that includes this header compiles a copy of its own, so the
// linker can never hand that copy to a caller on a processor without AVX2.
#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

namespace quarl_agent {
namespace {

struct Sse2Lanes {
    using Vector = __m128i;
    static constexpr size_t kBytes = 16;
    static Vector load(const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static Vector splat(uint8_t c) { return _mm_set1_epi8(static_cast<char>(c)); }
    static Vector zero() { return _mm_setzero_si128(); }
    static Vector add(Vector a, Vector b) { return _mm_add_epi8(a, b); }
    static Vector bitAnd(Vector a, Vector b) { return _mm_and_si128(a, b); }
    static Vector bitOr(Vector a, Vector b) { return _mm_or_si128(a, b); }
    static Vector equal(Vector a, Vector b) { return _mm_cmpeq_epi8(a, b); }
    // Signed bytes.
    static Vector less(Vector a, Vector b) { return _mm_cmplt_epi8(a, b); }
    // Bit j is the top bit of byte j.
    static uint64_t bits(Vector m) { return static_cast<uint32_t>(_mm_movemask_epi8(m)); }
};

}  // namespace
}  // namespace quarl_agent
