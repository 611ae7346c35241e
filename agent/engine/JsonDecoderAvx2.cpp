// JsonDecoder's block scan with 32-byte vectors. Built with -mavx2 and
// called only on processors that have AVX2 (CpuFeatures): everything it
// compiles is an instance over the vector type below, which no other file
// names.
#include "agent/engine/JsonDecoder.h"

#if defined(__AVX2__)
#include <immintrin.h>

#include "agent/engine/JsonBlockScan.h"
#endif

namespace quarl_agent {

#if defined(__AVX2__)
namespace {

struct Avx2Lanes {
    using Vector = __m256i;
    static constexpr int kBytes = 32;
    static Vector load(const uint8_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static Vector splat(char c) { return _mm256_set1_epi8(c); }
    static Vector add(Vector a, Vector b) { return _mm256_add_epi8(a, b); }
    static Vector less(Vector a, Vector b) { return _mm256_cmpgt_epi8(b, a); }
    static Vector equal(Vector a, Vector b) { return _mm256_cmpeq_epi8(a, b); }
    static Vector any(Vector a, Vector b) { return _mm256_or_si256(a, b); }
    static Vector both(Vector a, Vector b) { return _mm256_and_si256(a, b); }
    static uint32_t bits(Vector v) { return static_cast<uint32_t>(_mm256_movemask_epi8(v)); }
};

}  // namespace

size_t JsonDecoder::outsideBlockAvx2(const uint8_t* data, size_t i, size_t size) {
    return JsonBlockScan<Avx2Lanes>::outside(*this, data, i, size);
}
#else
size_t JsonDecoder::outsideBlockAvx2(const uint8_t* data, size_t i, size_t) {
    return outside(data, i, i + 64);  // never called: the processor has no AVX2
}
#endif

}  // namespace quarl_agent
