// JsonDecoder's block scan with 32-byte vectors and byte shuffles. Built
// with -mavx2 and called only on processors that have AVX2 (CpuFeatures):
// all it compiles is its own, an instance over the vector type below, which
// no other file names, and helpers local to this file.
#include "engine/decode/JsonDecoder.h"

#if defined(__AVX2__)
#include "engine/decode/JsonBlockScan.h"
#include "engine/detect/Avx2Lanes.h"
#endif

namespace quarl_agent {

#if defined(__AVX2__)
namespace {

// For each 8-bit mask: the positions of its set bits, lowest first (the
// shuffle that gathers those bytes of 8 to the front), and their count.
struct Gather {
    alignas(8) uint8_t low[256][8];   // positions 0-7
    alignas(8) uint8_t high[256][8];  // the same, of bytes 8-15
    uint8_t count[256];
};

constexpr Gather makeGather() {
    Gather g{};
    for (int mask = 0; mask < 256; ++mask) {
        int n = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if ((mask >> bit) & 1) {
                g.low[mask][n] = static_cast<uint8_t>(bit);
                g.high[mask][n] = static_cast<uint8_t>(8 + bit);
                ++n;
            }
        }
        g.count[mask] = static_cast<uint8_t>(n);
    }
    return g;
}

constexpr Gather kGather = makeGather();

// 0xFF in byte k where bit k of `bits` (16 of them) is set.
__m128i bytesOf(uint32_t bits) {
    const __m128i spread =
        _mm_shuffle_epi8(_mm_set1_epi16(static_cast<short>(bits)),
                         _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
    const __m128i bit = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
    return _mm_cmpeq_epi8(_mm_and_si128(spread, bit), bit);
}

struct JsonAvx2Lanes : Avx2Lanes {
    static constexpr bool kShuffles = true;

    // Structure and white space: the bits of a byte's low nibble in the
    // first table and of its high nibble in the second have one in common.
    //   1: 0x09 0x0A 0x0D   2: 0x20 0x2C   4: 0x3A   8: 0x5B 0x5D 0x7B 0x7D
    static Vector skip(Vector v) {
        const Vector low = _mm256_setr_epi8(2, 0, 0, 0, 0, 0, 0, 0, 0, 1, 5, 8, 2, 9, 0, 0, 2, 0, 0,
                                            0, 0, 0, 0, 0, 0, 1, 5, 8, 2, 9, 0, 0);
        const Vector high = _mm256_setr_epi8(1, 0, 2, 4, 0, 8, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,
                                             2, 4, 0, 8, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0);
        const Vector nibble = _mm256_set1_epi8(0x0F);
        const Vector both = _mm256_and_si256(
            _mm256_shuffle_epi8(low, _mm256_and_si256(v, nibble)),
            _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble)));
        return _mm256_cmpgt_epi8(both, _mm256_setzero_si256());
    }

    // 16 bytes at a time: the line breaks blended in, then each half's kept
    // bytes gathered to its front and stored (8 bytes, of which the kept
    // ones count).
    static uint8_t* compact(const uint8_t* block, uint64_t keep, uint64_t newlines, uint8_t* out) {
        for (int part = 0; part < 4; ++part) {
            const uint32_t k = static_cast<uint32_t>(keep >> (16 * part)) & 0xFFFF;
            const uint32_t n = static_cast<uint32_t>(newlines >> (16 * part)) & 0xFFFF;
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * part));
            v = _mm_blendv_epi8(v, _mm_set1_epi8('\n'), bytesOf(n));
            const __m128i gather = _mm_unpacklo_epi64(
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kGather.low[k & 0xFF])),
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kGather.high[k >> 8])));
            v = _mm_shuffle_epi8(v, gather);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), v);
            out += kGather.count[k & 0xFF];
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_unpackhi_epi64(v, v));
            out += kGather.count[k >> 8];
        }
        return out;
    }
};

}  // namespace

size_t JsonDecoder::outsideBlockAvx2(const uint8_t* data, size_t i, size_t size) {
    return JsonBlockScan<JsonAvx2Lanes>::outside(*this, data, i, size);
}
#else
size_t JsonDecoder::outsideBlockAvx2(const uint8_t* data, size_t i, size_t) {
    return outside(data, i, i + 64);  // never called: the processor has no AVX2
}
#endif

}  // namespace quarl_agent
