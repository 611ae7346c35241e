#include "dlp/ContentMask.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

#if defined(__GNUC__)
#define QUARL_ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define QUARL_ALWAYS_INLINE inline
#endif

namespace quarl_dlp {

namespace {

constexpr size_t kVectorBytes = ContentMask::kVectorBytes;

size_t greatestCommonDivisor(size_t a, size_t b) {
    while (b != 0) {
        const size_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// Vectors per step of the register loop for a period of P vectors: whole
// periods, and at least four vectors when the period is shorter, so that the
// loop's own cost is spread over 64 bytes or more.
template <size_t P>
constexpr size_t groupVectors() {
    return P >= 4 ? P : P * (4 / P);
}

// One step: vector J of the group is XOR-ed with mask vector J mod P. The
// indexes are constants, so the mask stays in registers.
template <size_t P, size_t... J>
QUARL_ALWAYS_INLINE void xorGroup(const uint8_t* in, uint8_t* out, const __m128i (&mask)[P],
                                  std::index_sequence<J...>) {
    ((_mm_store_si128(
         reinterpret_cast<__m128i*>(out + kVectorBytes * J),
         _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + kVectorBytes * J)),
                       mask[J % P]))),
     ...);
}

// The register loop for a period of P vectors; see ContentMask::applyVectors.
template <size_t P>
size_t maskGroups(const uint8_t* in, uint8_t* out, size_t count, const uint8_t* stream,
                  size_t index, size_t length) {
    constexpr size_t kGroupVectors = groupVectors<P>();
    constexpr size_t kGroupBytes = kGroupVectors * kVectorBytes;
    // Mask vector k covers the key bytes from (index + 16 k) mod L on; the
    // repeated key holds its 16 bytes side by side.
    __m128i mask[P];
    for (size_t k = 0; k < P; ++k) {
        mask[k] = _mm_loadu_si128(
            reinterpret_cast<const __m128i*>(stream + (index + kVectorBytes * k) % length));
    }
    size_t n = 0;
    for (; count - n >= kGroupBytes; n += kGroupBytes) {
        xorGroup<P>(in + n, out + n, mask, std::make_index_sequence<kGroupVectors>());
    }
    return n;
}

}  // namespace

ContentMask::ContentMask(const uint8_t* key, size_t length)
    : key_(length > 0 ? std::vector<uint8_t>(key, key + length) : std::vector<uint8_t>()) {
    expand();
}

ContentMask::ContentMask(std::vector<uint8_t> key) : key_(std::move(key)) {
    expand();
}

void ContentMask::expand() {
    if (key_.empty()) {
        return;
    }
    const size_t length = key_.size();
    stream_.resize(length + kBlockBytes);
    for (size_t j = 0; j < stream_.size(); ++j) {
        stream_[j] = key_[j % length];
    }
    blockStep_ = kBlockBytes % length;
    wordStep_ = kWordBytes % length;
    const size_t period = length / greatestCommonDivisor(length, kVectorBytes);
    registerPeriod_ = period <= kMaxRegisterPeriod ? period : 0;
}

void ContentMask::applyTo(const uint8_t* in, uint8_t* out, size_t count, uint64_t position) const {
    if (key_.empty()) {
        if (in != out && count > 0) {
            std::memcpy(out, in, count);
        }
        return;
    }
    const size_t length = key_.size();
    size_t index = static_cast<size_t>(position % length);
    size_t n = 0;
    if (registerPeriod_ != 0) {
        // The bytes up to the first 16-byte boundary of `out`, so that every
        // vector store is aligned.
        const size_t misalignment = reinterpret_cast<uintptr_t>(out) % kVectorBytes;
        const size_t head = std::min(count, (kVectorBytes - misalignment) % kVectorBytes);
        applyWords(in, out, head, index);
        n = head;
        index = (index + head) % length;
        // A whole number of periods is a multiple of L (16 P = lcm(L, 16)),
        // so the key index after the vector run is where it started.
        n += applyVectors(in + n, out + n, count - n, index);
    }
    applyWords(in + n, out + n, count - n, index);
}

size_t ContentMask::applyVectors(const uint8_t* in, uint8_t* out, size_t count,
                                 size_t index) const {
    const uint8_t* stream = stream_.data();
    const size_t length = key_.size();
    switch (registerPeriod_) {
        case 1:
            return maskGroups<1>(in, out, count, stream, index, length);
        case 2:
            return maskGroups<2>(in, out, count, stream, index, length);
        case 3:
            return maskGroups<3>(in, out, count, stream, index, length);
        case 4:
            return maskGroups<4>(in, out, count, stream, index, length);
        case 5:
            return maskGroups<5>(in, out, count, stream, index, length);
        case 6:
            return maskGroups<6>(in, out, count, stream, index, length);
        case 7:
            return maskGroups<7>(in, out, count, stream, index, length);
        case 8:
            return maskGroups<8>(in, out, count, stream, index, length);
        case 9:
            return maskGroups<9>(in, out, count, stream, index, length);
        case 10:
            return maskGroups<10>(in, out, count, stream, index, length);
        case 11:
            return maskGroups<11>(in, out, count, stream, index, length);
        case 12:
            return maskGroups<12>(in, out, count, stream, index, length);
        default:
            return 0;
    }
}

void ContentMask::applyWords(const uint8_t* in, uint8_t* out, size_t count, size_t index) const {
    const size_t length = key_.size();
    const uint8_t* stream = stream_.data();
    // i < length throughout, so one subtraction brings i + step (< 2 * length)
    // back into range.
    size_t i = index;
    size_t n = 0;
    while (count - n >= kBlockBytes) {
        uint64_t data[4];
        uint64_t mask[4];
        std::memcpy(data, in + n, kBlockBytes);
        std::memcpy(mask, stream + i, kBlockBytes);
        data[0] ^= mask[0];
        data[1] ^= mask[1];
        data[2] ^= mask[2];
        data[3] ^= mask[3];
        std::memcpy(out + n, data, kBlockBytes);
        n += kBlockBytes;
        i += blockStep_;
        if (i >= length) {
            i -= length;
        }
    }
    while (count - n >= kWordBytes) {
        uint64_t data;
        uint64_t mask;
        std::memcpy(&data, in + n, kWordBytes);
        std::memcpy(&mask, stream + i, kWordBytes);
        data ^= mask;
        std::memcpy(out + n, &data, kWordBytes);
        n += kWordBytes;
        i += wordStep_;
        if (i >= length) {
            i -= length;
        }
    }
    for (; n < count; ++n) {
        out[n] = static_cast<uint8_t>(in[n] ^ stream[i]);
        if (++i == length) {
            i = 0;
        }
    }
}

}  // namespace quarl_dlp
