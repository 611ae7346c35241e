#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarl_agent {

// The index of the first byte in data[from, size) that equals one of a few
// given bytes, or size: the decoders' fast path over runs of plain bytes.
// Sixteen bytes at a time where SSE2 is available.
class ByteSearch {
  public:
    static size_t findAny(const uint8_t* data, size_t from, size_t size, uint8_t a, uint8_t b) {
        return find(data, from, size, a, b, b);
    }
    static size_t findAny(const uint8_t* data, size_t from, size_t size, uint8_t a, uint8_t b,
                          uint8_t c) {
        return find(data, from, size, a, b, c);
    }

  private:
    static size_t find(const uint8_t* data, size_t i, size_t size, uint8_t a, uint8_t b,
                       uint8_t c) {
#if defined(__SSE2__)
        const __m128i va = _mm_set1_epi8(static_cast<char>(a));
        const __m128i vb = _mm_set1_epi8(static_cast<char>(b));
        const __m128i vc = _mm_set1_epi8(static_cast<char>(c));
        for (; i + 16 <= size; i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            const __m128i hit = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)), _mm_cmpeq_epi8(v, vc));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
            if (mask != 0) {
                return i + static_cast<size_t>(__builtin_ctz(mask));
            }
        }
#endif
        for (; i < size; ++i) {
            const uint8_t x = data[i];
            if (x == a || x == b || x == c) {
                return i;
            }
        }
        return size;
    }
};

}  // namespace quarl_agent
