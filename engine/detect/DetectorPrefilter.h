#pragma once

// The detector scanner's vector prefilter, written once for every vector
// width: `Lanes` is a width's operations (Sse2Lanes or Avx2Lanes) with the
// starts a block has (PrefilterSse2 here, PrefilterAvx2 in
// DetectorScannerAvx2.cpp). Only the scanner's own source files include this
// file, and everything in it has internal linkage, so that each file has
// its own copy built for its instruction set and the linker can never take
// the copy of a wider one for a caller on a processor without it. For the
// same reason nothing here calls an inline function of another header that
// the other files share (the lanes' operations have internal linkage too).
#include <cstddef>
#include <cstdint>

#include "engine/detect/Sse2Lanes.h"

namespace quarl_agent {
namespace {

// The bytes after a start that the prefilter's tests look at, the start
// included: a card number's first group of up to eleven digits, a line
// break ("\r\n") and the digit after it.
constexpr size_t kPrefilterLookAhead = 14;

// SSE2, which both builds assume. A block's starts are those of three
// vectors, so that the classes looked at only where a token starts are
// taken from three of its four.
struct PrefilterSse2 : Sse2Lanes {
    static constexpr size_t kStarts = 48;
};

// ASCII letters and digits, as TextClass::isAlnum.
inline bool prefilterIsAlnum(uint8_t c) {
    return static_cast<uint8_t>(c - '0') < 10 || static_cast<uint8_t>((c | 0x20) - 'a') < 26;
}

// The index of the lowest set bit of m, which is not 0. A 32-bit build has
// no 64-bit bit scan, and the compiler's is a library call.
inline size_t lowestBit(uint64_t m) {
#if defined(__x86_64__)
    return static_cast<size_t>(__builtin_ctzll(m));
#else
    const auto low = static_cast<uint32_t>(m);
    return low != 0 ? static_cast<size_t>(__builtin_ctz(low))
                    : 32 + static_cast<size_t>(__builtin_ctz(static_cast<uint32_t>(m >> 32)));
#endif
}

// Bit j of the result is bit j + k of a: "the byte k further on is in the
// class". Bits past the 64th read as clear.
inline uint64_t after(uint64_t a, unsigned k) {
    return a >> k;
}

template <typename L>
struct PrefilterClasses {
    using V = typename L::Vector;
    static V isDigit(V v) {
        // (v - '0') + 0x80 is below 0x80 + 10 exactly when v is a digit.
        return L::less(L::add(v, L::splat(0x80 - '0')), L::splat(0x80 + 10));
    }
    static V isUpper(V v) { return L::less(L::add(v, L::splat(0x80 - 'A')), L::splat(0x80 + 26)); }
    static V isLetter(V v) { return isUpper(L::bitAnd(v, L::splat(0xDF))); }
    static V equals(V v, uint8_t c) { return L::equal(v, L::splat(c)); }
};

// The vectors of p[0, 64): bit j of a class mask is p[j].
template <typename L>
struct PrefilterBlock {
    static constexpr size_t kVectors = 64 / L::kBytes;
    typename L::Vector v[kVectors];
    explicit PrefilterBlock(const uint8_t* p) {
        for (size_t k = 0; k < kVectors; ++k) {
            v[k] = L::load(p + L::kBytes * k);
        }
    }
    template <typename Class>
    uint64_t all(Class inClass) const {
        uint64_t m = 0;
        for (size_t k = 0; k < kVectors; ++k) {
            m |= L::bits(inClass(v[k])) << (L::kBytes * k);
        }
        return m;
    }
    // At least the bits of the block's starts, [0, L::kStarts): for a class
    // that is not looked at further on.
    template <typename Class>
    uint64_t starts(Class inClass) const {
        uint64_t m = 0;
        for (size_t k = 0; L::kBytes * k < L::kStarts; ++k) {
            m |= L::bits(inClass(v[k])) << (L::kBytes * k);
        }
        return m;
    }
};

// The token starts of `starts` that follow a byte that is no letter or
// digit, with the other `hits`, limited to the block's starts.
template <typename L>
inline uint64_t finishCandidates(const PrefilterBlock<L>& b, const uint8_t* p, uint64_t starts,
                                 uint64_t hits, uint64_t digit, bool haveDigit) {
    using C = PrefilterClasses<L>;
    if (starts != 0) {
        const uint64_t digits = haveDigit ? digit : b.starts(C::isDigit);
        const uint64_t alnum = digits | b.starts(C::isLetter);
        hits |= starts & ~(alnum << 1 | uint64_t{prefilterIsAlnum(p[-1])});
    }
    return hits & ((uint64_t{1} << L::kStarts) - 1);
}

// Whether p[0, L::kStarts) may hold a pair `first`, `second` (a pair just before or
// after that range may count too): a quick test before the pair's masks. A
// second byte with the bits of `fold` set counts as `second` (which has
// them set): 'h' and 'i' with a fold of 1.
template <typename L>
inline typename L::Vector mayHoldPair(const PrefilterBlock<L>& b, const uint8_t* p, uint8_t first,
                                      uint8_t second, uint8_t fold = 0) {
    using C = PrefilterClasses<L>;
    const auto isSecond = [&](typename L::Vector v) {
        return C::equals(L::bitOr(v, L::splat(fold)), second);
    };
    typename L::Vector m = L::zero();
    for (size_t k = 0; L::kBytes * k < L::kStarts; ++k) {
        if (L::kBytes * (k + 1) + 1 <= 64) {  // the byte after each of them
            m = L::bitOr(
                m, L::bitAnd(C::equals(b.v[k], first), isSecond(L::load(p + L::kBytes * k + 1))));
        } else {  // the byte before each, so as not to read p[64]
            m = L::bitOr(
                m, L::bitAnd(C::equals(L::load(p + L::kBytes * k - 1), first), isSecond(b.v[k])));
        }
    }
    return m;
}

// The starts among p[0, L::kStarts) where the scanner's tryAt may find something,
// as bits: a byte that can start an enabled token, with the bytes after it
// that the token needs, after a byte that is no letter or digit; or an '@',
// or the first of two or more dashes, when their detectors are on. Reads
// p[-1, 64): every start has at least the kPrefilterLookAhead bytes after it
// in the masks that its tokens' tests look at.
// `want` says which classes the detectors ask for.
template <typename L, typename Wants>
__attribute__((always_inline)) inline uint64_t prefilterCandidates(const Wants& want,
                                                                   const uint8_t* p) {
    using C = PrefilterClasses<L>;
    using V = typename L::Vector;
    const PrefilterBlock<L> b(p);
    uint64_t starts = 0;
    uint64_t digit = 0;
    if (want.digit || want.upper) {
        digit = b.all(C::isDigit);
    }
    if (want.digit) {
        // A card number is 12 or more digits unbroken, or a first group of
        // 3 to 8 digits and then a space or dash before a digit; an SSN
        // opens with 3 digits, a space or dash and a digit.
        const uint64_t d2 = digit & after(digit, 1);
        const uint64_t d3 = d2 & after(digit, 2);
        // Every mask is taken in every block: three digits run in about
        // half of the blocks, and a branch on that, or on a byte that is no
        // digit after a first group (the separators' mask), is mispredicted
        // too often to pay for the work it skips.
        const uint64_t d4 = d2 & after(d2, 2);
        const uint64_t d8 = d4 & after(d4, 4);
        const uint64_t d12 = d8 & after(d4, 8);
        // A split is a space or dash before a digit, 3 to 8 bytes after a
        // start; a line feed before a digit, 3 to 12 bytes after it (a first
        // group of up to 11 digits wrapped, "\r\n" putting its '\n' before
        // the digit); or, for numbers grouped by dots, four digits, a dot
        // and a second group of four or six before the next dot, so that
        // decimals do not count.
        const auto after0to1 = [](uint64_t split) { return split | after(split, 1); };
        const auto after0to3 = [&](uint64_t split) {
            const uint64_t s01 = after0to1(split);
            return s01 | after(s01, 2);
        };
        const uint64_t beforeDigit = after(digit, 1);
        const uint64_t spaceOrDash =
            b.all([](V v) { return L::bitOr(C::equals(v, ' '), C::equals(v, '-')); }) & beforeDigit;
        const uint64_t dot = b.all([](V v) { return C::equals(v, '.'); }) & beforeDigit;
        uint64_t split = after(after0to3(spaceOrDash), 3) | after(after0to1(spaceOrDash), 7) |
                         (d4 & after(dot, 4) & (after(dot, 9) | after(dot, 11)));
        // A line feed before a digit is rare in most text: its range is
        // taken only where there is one.
        const uint64_t lineFeed = b.all([](V v) { return C::equals(v, '\n'); }) & beforeDigit;
        if (lineFeed != 0) {
            const uint64_t lf07 = after0to3(lineFeed) | after(after0to3(lineFeed), 4);
            split |= after(lf07 | after(after0to1(lineFeed), 8), 3);
        }
        starts |= d3 & (d12 | split);
    }
    if (want.upper || want.a) {
        // Capitals are common in text: their mask is taken every time, the
        // 'A' of an AWS key only where four capitals run.
        const uint64_t upper = b.all(C::isUpper);
        if (want.upper) {  // an IBAN: two letters, two digits
            starts |= upper & after(upper, 1) & after(digit, 2) & after(digit, 3);
        }
        if (want.a) {  // an AWS key: 'A' and three more letters
            const uint64_t upper4 = upper & after(upper, 1) & after(upper, 2) & after(upper, 3);
            if (upper4 != 0) {
                starts |= b.starts([](V v) { return C::equals(v, 'A'); }) & upper4;
            }
        }
    }
    // The other starts need bytes that are rare in most text: "gh" or "gi", "ey",
    // '@' or "--". One test over the block skips them all.
    if (!(want.g || want.e || want.at || want.dash)) {
        return finishCandidates(b, p, starts, 0, digit, want.digit || want.upper);
    }
    V rare = L::zero();
    if (want.g) {
        // "gh" opens the classic tokens, "gi" the fine-grained ones.
        rare = L::bitOr(rare, mayHoldPair(b, p, 'g', 'i', 1));
    }
    if (want.e) {
        rare = L::bitOr(rare, mayHoldPair(b, p, 'e', 'y'));
    }
    if (want.dash) {  // a private key's dashes come in runs; a PuTTY file opens "Pu"
        rare = L::bitOr(rare, mayHoldPair(b, p, '-', '-'));
        rare = L::bitOr(rare, mayHoldPair(b, p, 'P', 'u'));
    }
    for (size_t k = 0; L::kBytes * k < L::kStarts; ++k) {
        if (want.at) {
            rare = L::bitOr(rare, C::equals(b.v[k], '@'));
        }
    }
    uint64_t hits = 0;
    if (L::bits(rare) != 0) {
        if (want.g) {  // "gh" or "gi"
            starts |= b.starts([](V v) { return C::equals(v, 'g'); }) &
                      after(b.all([](V v) { return C::equals(L::bitOr(v, L::splat(1)), 'i'); }), 1);
        }
        if (want.e) {  // "eyJ"
            starts |= b.starts([](V v) { return C::equals(v, 'e'); }) &
                      after(b.all([](V v) { return C::equals(v, 'y'); }), 1) &
                      after(b.all([](V v) { return C::equals(v, 'J'); }), 2);
        }
        if (want.at) {
            hits |= b.starts([](V v) { return C::equals(v, '@'); });
        }
        if (want.dash) {
            // A block opens with five dashes: only the first of a run counts.
            const uint64_t dash = b.all([](V v) { return C::equals(v, '-'); });
            hits |= dash & after(dash, 1) & ~(dash << 1 | uint64_t{p[-1] == '-'});
            hits |= b.starts([](V v) { return C::equals(v, 'P'); }) &
                    after(b.all([](V v) { return C::equals(v, 'u'); }), 1);
        }
    }
    return finishCandidates(b, p, starts, hits, digit, want.digit || want.upper);
}

// The vector scan of the starts from i on, L::kStarts positions at a time,
// their classes as bit masks, so that one branch decides whether any
// candidate is there; only candidates reach `tryAt(pos)`, which returns
// where the scan goes on. Returns where the scalar scan takes over; needs
// i >= 1.
template <typename L, typename Wants, typename TryAt>
__attribute__((always_inline)) inline size_t prefilterScan(const Wants& want, const uint8_t* data,
                                                           size_t size, size_t i, size_t to,
                                                           TryAt&& tryAt) {
    constexpr size_t kLanes = L::kStarts;
    constexpr size_t kReads = 64;
    while (i + kLanes <= to && i + kReads <= size) {
        uint64_t mask = prefilterCandidates<L>(want, data + i);
        const size_t blockEnd = i + kLanes;
        size_t next = i;
        while (mask != 0) {
            const size_t pos = i + lowestBit(mask);
            mask &= mask - 1;
            if (pos >= next) {
                next = tryAt(pos);
            }
        }
        i = next > blockEnd ? next : blockEnd;
    }
    return i;
}

}  // namespace
}  // namespace quarl_agent
