#include "engine/decode/FormDecoder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/detect/TextClass.h"

namespace quarl_agent {

FormDecoder::FormDecoder(ByteSink& next, Mode mode, Writes writes)
    : next_(next), directWrites_(writes == Writes::kDirect), mode_(mode) {}

void FormDecoder::flush() {
    // Only this decoder's own buffer fills: the room lent holds all a write
    // can make.
    if (used_ > 0) {
        next_.write(buffer_, used_);
        used_ = 0;
    }
}

void FormDecoder::decodeByte(uint8_t c) {
    if (held_ == 1) {
        if (TextClass::hexValue(c) >= 0) {
            heldDigit_ = c;
            held_ = 2;
            return;
        }
        put('%');
        held_ = 0;
    } else if (held_ == 2) {
        const int low = TextClass::hexValue(c);
        held_ = 0;
        if (low >= 0) {
            put(static_cast<uint8_t>(TextClass::hexValue(heldDigit_) * 16 + low));
            return;
        }
        put('%');
        put(heldDigit_);
    }
    if (c == '%') {
        held_ = 1;
    } else if (mode_ == Mode::kForm && c == '+') {
        put(' ');
    } else if (mode_ == Mode::kForm && c == '&') {
        put('\n');
    } else {
        put(c);
    }
}

void FormDecoder::write(const uint8_t* data, size_t size) {
    // A write makes at most its own bytes and the two of an escape held
    // from the last one.
    uint8_t* room = directWrites_ && size > 0 ? next_.room(size + 2) : nullptr;
    if (room == nullptr) {
        decode(data, size);
        flush();
        return;
    }
    out_ = room;
    capacity_ = size + 2;
    decode(data, size);
    const size_t made = used_;
    out_ = buffer_;
    capacity_ = kBufferBytes;
    used_ = 0;
    next_.commit(made);
}

// Kept whole, one loop with its lambdas, for speed: split into a block
// cursor with 16- and 64-byte steps (inlined), form decoding alone
// (engine_throughput --decode-only, 30 MiB, alternated runs) gave MB/s 3714,
// 3690, 3713, 3805, 3672, 3639 against 3733, 3731, 3758, 3835, 3836, 3730
// whole: slower in every pair, by about 2%.
void FormDecoder::decode(const uint8_t* data, size_t size) {
    size_t i = 0;
    // An escape begun in the last chunk ends here, byte by byte.
    while (held_ != 0 && i < size) {
        decodeByte(data[i++]);
    }
#if defined(__SSE2__)
    // Sixty-four bytes at a time, then sixteen: each block is stored whole
    // ('+' and '&' turned into a space and a line break in a form), then the
    // output keeps only what comes before the block's first '%'. An escape
    // whose two digits are in this chunk is decoded here; one split by the
    // chunk's end goes through the byte-wise path.
    const __m128i percent = _mm_set1_epi8('%');
    const __m128i plus = _mm_set1_epi8('+');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i plusToSpace = _mm_set1_epi8('+' - ' ');
    const __m128i ampToBreak = _mm_set1_epi8('&' - '\n');
    const bool form = mode_ == Mode::kForm;
    const auto decoded = [&](__m128i v) {
        if (form) {
            v = _mm_sub_epi8(v, _mm_and_si128(_mm_cmpeq_epi8(v, plus), plusToSpace));
            v = _mm_sub_epi8(v, _mm_and_si128(_mm_cmpeq_epi8(v, amp), ampToBreak));
        }
        return v;
    };
    const auto escapesIn = [&](__m128i v) {
        return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, percent)));
    };
    // The output position is kept out of the member while the loop runs
    // (the stores into the buffer could alias it) and put back around every
    // call that uses it.
    size_t used = used_;
    uint8_t* const out = out_;
    const size_t capacity = capacity_;
    // Decodes the escape at data[i] (the first '%' of a block) into the
    // buffer; false when its digits may be in the next chunk.
    const auto escape = [&]() {
        if (i + 2 >= size) {
            return false;
        }
        const int high = TextClass::hexValue(data[i + 1]);
        const int low = TextClass::hexValue(data[i + 2]);
        if (high >= 0 && low >= 0) {
            out[used++] = static_cast<uint8_t>(high * 16 + low);
            i += 3;
        } else {
            // Not an escape: the '%' stays, and what follows it is read as
            // any other byte (a hexadecimal digit is copied unchanged).
            out[used++] = '%';
            ++i;
        }
        return true;
    };
    constexpr size_t kDenseGap = 4;
    bool more = true;
    // Decodes data[i, i + 16) up to its first escape, and that escape;
    // returns how many bytes came before it (16 when there was none).
    const auto step16 = [&]() __attribute__((always_inline)) {
        if (used + 16 > capacity) {
            used_ = used;
            flush();
            used = 0;
        }
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + used), decoded(v));
        const uint32_t escapes = escapesIn(v);
        if (escapes == 0) {
            used += 16;
            i += 16;
            return size_t{16};
        }
        const size_t gap = static_cast<size_t>(__builtin_ctz(escapes));
        used += gap;
        i += gap;
        more = escape();
        return gap;
    };
    while (more && i + 64 <= size) {
        if (used + 64 > capacity) {
            used_ = used;
            flush();
            used = 0;
        }
        const uint8_t* p = data + i;
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
        uint8_t* to = out + used;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), decoded(v0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16), decoded(v1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 32), decoded(v2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 48), decoded(v3));
        const uint32_t low = escapesIn(v0) | (escapesIn(v1) << 16);
        const uint32_t high = escapesIn(v2) | (escapesIn(v3) << 16);
        if ((low | high) == 0) {
            used += 64;
            i += 64;
            continue;
        }
        const size_t k = low != 0 ? static_cast<size_t>(__builtin_ctz(low))
                                  : 32 + static_cast<size_t>(__builtin_ctz(high));
        used += k;
        i += k;
        more = escape();
        // Where escapes come close together, a 64-byte block would end
        // after a few bytes: while they come fewer than kDenseGap bytes
        // apart, the blocks are short.
        if (k < kDenseGap) {
            while (more && i + 16 <= size) {
                if (step16() >= kDenseGap) {
                    break;
                }
            }
        }
    }
    while (more && i + 16 <= size) {
        step16();
    }
    used_ = used;
#endif
    for (; i < size; ++i) {
        decodeByte(data[i]);
    }
}

void FormDecoder::finish() {
    if (held_ >= 1) {
        put('%');
    }
    if (held_ == 2) {
        put(heldDigit_);
    }
    held_ = 0;
    flush();
    next_.finish();
}

}  // namespace quarl_agent
