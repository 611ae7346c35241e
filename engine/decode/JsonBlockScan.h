#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/decode/JsonDecoder.h"

namespace quarl_agent {

// JsonDecoder's kOutside state over 64-byte blocks, found from bit masks
// with no branch per byte, written once for every vector width. `Lanes` is
// Sse2Lanes or Avx2Lanes (the vector type and its byte operations) with
// kShuffles, whether the lanes have byte shuffles, and when it is true
// skip(v) (structure and white space) and compact(block, keep, newlines,
// out): writes the bytes of the block whose bits are set in `keep`, in
// order, those also set in `newlines` as line breaks, at `out` (with room
// for 64 bytes and 8 past them), and returns the end of what it wrote.
// Every function here depends on `Lanes`, so that each instance exists only
// in the file that names its `Lanes` (a file built for a wider instruction
// set shares no code with the others).
template <class Lanes>
class JsonBlockScan {
  public:
    // JsonDecoder::outsideBlock: handles the bytes from data[i] (at least
    // 64 are readable) block after block while each is plain; returns where
    // it stopped, with the decoder in the state it leaves.
    static size_t outside(JsonDecoder& d, const uint8_t* data, size_t i, size_t size);

  private:
    using Vector = typename Lanes::Vector;
    static constexpr int kLanes = 64 / Lanes::kBytes;
    static_assert(kLanes == 2 || kLanes == 4, "16- or 32-byte vectors");

    // One bit per byte of a 64-byte block, bit k for byte k.
    struct Masks {
        uint64_t quote = 0;
        uint64_t backslash = 0;
        uint64_t skip = 0;    // structure and white space
        uint64_t number = 0;  // what a number is made of (and ',', never in one)
        uint64_t letter = 0;  // a-z, what a literal is made of
        uint64_t start = 0;   // what a number or a literal starts with
        // No literal starts with a byte a number is made of.
        uint64_t numberStart() const { return start & number; }
        uint64_t literalStart() const { return start & ~number; }
    };

    // Whether each byte of v lies in [low, high]: the range moved to the
    // bottom of the signed bytes, one signed compare.
    static Vector inRange(Vector v, int low, int high) {
        const Vector moved = Lanes::add(v, Lanes::splat(static_cast<char>(-128 - low)));
        return Lanes::less(moved, Lanes::splat(static_cast<char>(-128 + high - low + 1)));
    }

    static Vector equal(Vector v, char c) { return Lanes::equal(v, Lanes::splat(c)); }

    // The masks of one vector's bytes, bit k for byte k.
    struct LaneMasks {
        uint32_t quote, backslash, skip, number, letter, start;
    };

    // Structure and white space: by a table lookup where the lanes have
    // byte shuffles, else by compares.
    static Vector skipBytes(Vector v, Vector folded) {
        if constexpr (Lanes::kShuffles) {
            return Lanes::skip(v);
        } else {
            const Vector tabOrReturn =
                equal(Lanes::bitAnd(v, Lanes::splat(static_cast<char>(~0x04))), '\t');
            const Vector skip = Lanes::bitOr(
                Lanes::bitOr(Lanes::bitOr(equal(folded, '{'), equal(folded, '}')),
                             Lanes::bitOr(equal(v, ':'), equal(v, ','))),
                Lanes::bitOr(Lanes::bitOr(equal(v, ' '), equal(v, '\n')), tabOrReturn));
            return skip;
        }
    }

    static LaneMasks classifyLane(const uint8_t* p) {
        const Vector v = Lanes::load(p);
        // '[' and '{', ']' and '}', 'E' and 'e' differ in bit 5 only, '\t'
        // and '\r' in bit 2 only, 'f' and 'n' in bit 3 only.
        const Vector folded = Lanes::bitOr(v, Lanes::splat(0x20));
        const Vector skip = skipBytes(v, folded);
        const Vector digit = inRange(v, '0', '9');
        const Vector signOrPoint = inRange(v, '+', '.');  // '+', ',', '-' and '.'
        const Vector start = Lanes::bitOr(
            Lanes::bitOr(digit, equal(v, '-')),
            Lanes::bitOr(equal(Lanes::bitOr(v, Lanes::splat(0x08)), 'n'), equal(v, 't')));
        const auto bits = [](Vector x) { return static_cast<uint32_t>(Lanes::bits(x)); };
        LaneMasks m;
        m.quote = bits(equal(v, '"'));
        m.backslash = bits(equal(v, '\\'));
        m.skip = bits(skip);
        m.number = bits(Lanes::bitOr(Lanes::bitOr(digit, signOrPoint), equal(folded, 'e')));
        m.letter = bits(inRange(v, 'a', 'z'));
        m.start = bits(start);
        return m;
    }

    // The masks of 64 bytes from those of their 16- or 32-byte parts.
    static uint64_t join(uint32_t b0, uint32_t b1) {
        return (static_cast<uint64_t>(b1) << 32) | b0;
    }
    static uint64_t join(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
        return join(b0 | (b1 << 16), b2 | (b3 << 16));
    }

    static Masks classify(const uint8_t* p) {
        Masks m;
        if constexpr (kLanes == 2) {
            const LaneMasks a = classifyLane(p);
            const LaneMasks b = classifyLane(p + 32);
            m.quote = join(a.quote, b.quote);
            m.backslash = join(a.backslash, b.backslash);
            m.skip = join(a.skip, b.skip);
            m.number = join(a.number, b.number);
            m.letter = join(a.letter, b.letter);
            m.start = join(a.start, b.start);
        } else {
            const LaneMasks a = classifyLane(p);
            const LaneMasks b = classifyLane(p + 16);
            const LaneMasks c = classifyLane(p + 32);
            const LaneMasks d = classifyLane(p + 48);
            m.quote = join(a.quote, b.quote, c.quote, d.quote);
            m.backslash = join(a.backslash, b.backslash, c.backslash, d.backslash);
            m.skip = join(a.skip, b.skip, c.skip, d.skip);
            m.number = join(a.number, b.number, c.number, d.number);
            m.letter = join(a.letter, b.letter, c.letter, d.letter);
            m.start = join(a.start, b.start, c.start, d.start);
        }
        return m;
    }

    // Bit k set where an odd number of bits 0..k of x are: for the quotes of
    // a block that starts outside a string, the opening quote and the content
    // of each string.
    static uint64_t prefixXor(uint64_t x) {
        x ^= x << 1;
        x ^= x << 2;
        x ^= x << 4;
        x ^= x << 8;
        x ^= x << 16;
        x ^= x << 32;
        return x;
    }

    // The bits above bit k.
    static uint64_t above(unsigned k) { return k >= 63 ? 0 : ~uint64_t{0} << (k + 1); }

    // The lowest set bit of x (not 0). A 32-bit build finds it in two halves
    // rather than by a call to the compiler's helper for 64 bits.
    static unsigned lowestBit(uint64_t x) {
        if constexpr (sizeof(void*) < 8) {
            const uint32_t low = static_cast<uint32_t>(x);
            return low != 0
                       ? static_cast<unsigned>(__builtin_ctz(low))
                       : 32 + static_cast<unsigned>(__builtin_ctz(static_cast<uint32_t>(x >> 32)));
        } else {
            return static_cast<unsigned>(__builtin_ctzll(x));
        }
    }

    static bool isNumberStart(uint8_t c) { return (c >= '0' && c <= '9') || c == '-'; }
    static bool isLiteralStart(uint8_t c) { return c == 't' || c == 'f' || c == 'n'; }

    // Writes a token of at most a block's size and its line break at `out`,
    // which has room for a block's output and a 32-byte store past it; a
    // short token is copied by two stores of 16 bytes whatever its size, when
    // `readable` bytes of input from its start allow that.
    static uint8_t* copyToken(uint8_t* out, const uint8_t* token, size_t size, size_t readable) {
        if (size <= 32 && readable >= 32) {
            std::memcpy(out, token, 16);
            std::memcpy(out + 16, token + 16, 16);
        } else {
            std::memcpy(out, token, size);
        }
        out[size] = '\n';
        return out + size + 1;
    }

    // A block whose tokens are all plain (strings and numbers that end in
    // it, literals): written straight from the masks (`readable` bytes of
    // input from `block`). Inlined into outside()'s loop.
    static void copyPlainTokens(JsonDecoder& d, const uint8_t* block, uint64_t opens,
                                uint64_t closes, uint64_t numbers, uint64_t numberStarts,
                                size_t readable);
    // A block with a token the masks do not settle plainly, data[i, i +
    // length): token by token; returns where outside() stops.
    static size_t settleTokens(JsonDecoder& d, const uint8_t* data, size_t i, unsigned length,
                               const Masks& m, uint64_t opens, uint64_t closes, uint64_t runs,
                               uint64_t runStarts, size_t size);

    // A string's content or a number of at most a block's size, and its
    // line break, into the room a block has (input readable up to `end`).
    static void putToken(JsonDecoder& d, const uint8_t* token, size_t size, const uint8_t* end) {
        d.used_ = static_cast<size_t>(
            copyToken(d.buffer_ + d.used_, token, size, static_cast<size_t>(end - token)) -
            d.buffer_);
    }
};

template <class Lanes>
size_t JsonBlockScan<Lanes>::outside(JsonDecoder& d, const uint8_t* data, size_t i, size_t size) {
    using State = JsonDecoder::State;
    // Block after block while each is plain; the first that is not returns
    // to write() with the state it leaves. The plain block's copy is a
    // function of its own, inlined here (copyPlainTokens); measured against
    // the loop written whole, JSON decoding alone (engine_throughput
    // --decode-only, 30 MiB corpus, alternated runs), MB/s: AVX2 whole 1910,
    // 1930, 1935, 1879, 1935, split 1909, 1911, 1893, 1938, 1853; SSE2 whole
    // 1185, 1190, split 1192, 1181: the same within the runs' spread.
    for (;;) {
        if (d.used_ + JsonDecoder::kBlockRoom > JsonDecoder::kBufferBytes) {
            d.flush();
        }
        // The tokens of the next 64 bytes found from bit masks, with no branch
        // per byte. The block ends early at a backslash: escapes, and what
        // follows them, are for the byte-wise states. A token that may go on
        // past the block is left for the next one, unless it began the block;
        // one these masks do not settle plainly (a byte no JSON text has outside
        // a string, a number run into a literal) is handed to outside() from its
        // first byte, in the state it would have met it in.
        const Masks m = classify(data + i);
        unsigned length = m.backslash == 0 ? 64 : lowestBit(m.backslash);
        if (length == 0) {
            return d.outside(data, i, i + 64);
        }
        uint64_t inBlock = length == 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1;
        uint64_t quotes = m.quote & inBlock;
        const uint64_t inside = prefixXor(quotes);
        uint64_t runs = ~inside & ~quotes & ~m.skip & inBlock;
        if ((((inside | runs) >> (length - 1)) & 1) != 0) {
            // The last token may go on past the block: it is left for the next.
            const unsigned cut = 63 - static_cast<unsigned>(__builtin_clzll((quotes & inside) |
                                                                            (runs & ~(runs << 1))));
            if (cut == 0) {
                if ((quotes & 1) != 0) {
                    d.putRun(data + i + 1, length - 1);  // flushes as needed
                    d.state_ = State::kString;
                    return i + length;
                }
                return d.outside(data, i, i + length);
            }
            length = cut;
            inBlock = (uint64_t{1} << length) - 1;
            quotes &= inBlock;
            runs &= inBlock;
        }
        const uint64_t opens = quotes & inside;
        const uint64_t closes = quotes & ~inside;
        const uint64_t runStarts = runs & ~(runs << 1);
        const uint64_t numberStarts = runStarts & m.numberStart();
        // Each run filled from its first byte when that is in the given starts:
        // the carry of the sum runs through the run and clears it.
        const uint64_t numbers = runs & ~(runs + numberStarts);
        const uint64_t literals = runs & ~(runs + (runStarts & m.literalStart()));
        if ((runs & ~(numbers | literals)) == 0 && (numbers & ~m.number) == 0 &&
            (literals & ~m.letter) == 0) {
            copyPlainTokens(d, data + i, opens, closes, numbers, numberStarts, size - i);
            i += length;
            if (size - i < 64) {
                return i;
            }
            continue;
        }
        return settleTokens(d, data, i, length, m, opens, closes, runs, runStarts, size);
    }
}

template <class Lanes>
inline __attribute__((always_inline)) void JsonBlockScan<Lanes>::copyPlainTokens(
    JsonDecoder& d, const uint8_t* block, uint64_t opens, uint64_t closes, uint64_t numbers,
    uint64_t numberStarts, size_t readable) {
    // Strings and numbers copied, literals skipped; the n-th start goes with
    // the n-th end. A string's content starts after its opening quote, which
    // is not the block's last byte here (the string ends in the block).
    uint64_t firsts = (opens << 1) | numberStarts;
    uint64_t ends = closes | ((numbers & ~(numbers >> 1)) << 1);
    if constexpr (Lanes::kShuffles) {
        // Token k is [first k, end k), and end k is below first k + 1: the
        // sum of their masks is the difference of those of their ends and
        // firsts. Each token's end is where its line break goes.
        d.used_ = static_cast<size_t>(
            Lanes::compact(block, (ends - firsts) | ends, ends, d.buffer_ + d.used_) - d.buffer_);
    } else {
        uint8_t* out = d.buffer_ + d.used_;  // kept out of the member while the loop runs
        while (firsts != 0) {
            const unsigned from = lowestBit(firsts);
            const size_t n = lowestBit(ends) - from;
            out = copyToken(out, block + from, n, readable - from);
            firsts &= firsts - 1;
            ends &= ends - 1;
        }
        d.used_ = static_cast<size_t>(out - d.buffer_);
    }
}

template <class Lanes>
size_t JsonBlockScan<Lanes>::settleTokens(JsonDecoder& d, const uint8_t* data, size_t i,
                                          unsigned length, const Masks& m, uint64_t opens,
                                          uint64_t closes, uint64_t runs, uint64_t runStarts,
                                          size_t size) {
    using State = JsonDecoder::State;
    // Token by token: a string or a number is written, a literal skipped,
    // anything else handed to the byte-wise states from where it starts.
    const uint64_t runEnds = runs & ~(runs >> 1);
    uint64_t starts = opens | runStarts;
    while (starts != 0) {
        const unsigned at = lowestBit(starts);
        unsigned last;  // the token's last byte
        if ((opens >> at) & 1) {
            const uint64_t close = closes & above(at);
            if (close == 0 && at > 0) {
                return i + at;  // the next block starts with this string
            }
            if (close == 0) {
                d.putRun(data + i + at + 1, length - at - 1);  // flushes as needed
                d.state_ = State::kString;
                return i + length;
            }
            last = lowestBit(close);
            putToken(d, data + i + at + 1, last - at - 1, data + size);
        } else {
            last = lowestBit(runEnds & ~((uint64_t{1} << at) - 1));
            if (last == length - 1) {
                // It may go on past the block: the next block starts with
                // it, or, as long as a block, it is read byte by byte.
                return at > 0 ? i + at : d.outside(data, i, i + length);
            }
            const uint64_t run = (above(last) ^ ~uint64_t{0}) & ~((uint64_t{1} << at) - 1);
            const uint8_t c = data[i + at];
            if (isNumberStart(c) && (run & ~m.number) == 0) {
                putToken(d, data + i + at, last - at + 1, data + size);
            } else if (!(isLiteralStart(c) && (run & ~m.letter) == 0)) {
                return d.outside(data, i + at, i + length);
            }
        }
        starts &= above(last);
    }
    return i + length;
}

}  // namespace quarl_agent
