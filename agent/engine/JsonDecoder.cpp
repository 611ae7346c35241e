#include "agent/engine/JsonDecoder.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "agent/engine/ByteSearch.h"
#include "agent/engine/TextClass.h"

namespace quarl_agent {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Byte kinds outside strings.
constexpr uint8_t kOther = 0;
constexpr uint8_t kSkip = 1;        // structure and white space
constexpr uint8_t kNumberByte = 2;  // what a number is made of

struct JsonTable {
    uint8_t kind[256];
};

constexpr JsonTable makeJsonTable() {
    JsonTable t{};
    for (int c = 0; c < 256; ++c) {
        if (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',' || c == ' ' ||
            c == '\t' || c == '\r' || c == '\n') {
            t.kind[c] = kSkip;
        } else if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' ||
                   c == 'E') {
            t.kind[c] = kNumberByte;
        } else {
            t.kind[c] = kOther;
        }
    }
    return t;
}

constexpr JsonTable kJson = makeJsonTable();

// Writes a token of at most a block's size and its line break at `out`,
// which has room for a block's output and a 32-byte store past it; a short
// token is copied by two stores of 16 bytes whatever its size, when
// `readable` bytes of input from its start allow that.
inline uint8_t* copyToken(uint8_t* out, const uint8_t* token, size_t size, size_t readable) {
    if (size <= 32 && readable >= 32) {
        std::memcpy(out, token, 16);
        std::memcpy(out + 16, token + 16, 16);
    } else {
        std::memcpy(out, token, size);
    }
    out[size] = '\n';
    return out + size + 1;
}

#if defined(__SSE2__)
// One bit per byte of a 64-byte block, bit k for byte k.
struct BlockMasks {
    uint64_t quote = 0;
    uint64_t backslash = 0;
    uint64_t skip = 0;    // structure and white space
    uint64_t number = 0;  // what a number is made of (and ',', which is never in one)
    uint64_t letter = 0;  // a-z, what a literal is made of
    uint64_t start = 0;   // what a number or a literal starts with
    // The starts of numbers and of literals: no literal starts with a byte
    // a number is made of.
    uint64_t numberStart() const { return start & number; }
    uint64_t literalStart() const { return start & ~number; }
};

// Whether each byte of v lies in [low, high]: the range moved to the bottom
// of the signed bytes, one signed compare.
__m128i inRange(__m128i v, int low, int high) {
    const __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(-128 - low)));
    return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + high - low + 1)));
}

__m128i equal(__m128i v, char c) {
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
}

__m128i any(__m128i a, __m128i b) {
    return _mm_or_si128(a, b);
}

// The masks of 16 bytes, one bit per byte, in the low 16 bits of each.
struct LaneMasks {
    uint32_t quote, backslash, skip, number, letter, start;
};

LaneMasks classifyLane(const uint8_t* p) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // '[' and '{', ']' and '}', 'E' and 'e' differ in bit 5 only, '\t' and
    // '\r' in bit 2 only, 'f' and 'n' in bit 3 only.
    const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
    const __m128i tabOrReturn =
        equal(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(~0x04))), '\t');
    const __m128i skip =
        any(any(any(equal(folded, '{'), equal(folded, '}')), any(equal(v, ':'), equal(v, ','))),
            any(any(equal(v, ' '), equal(v, '\n')), tabOrReturn));
    const __m128i digit = inRange(v, '0', '9');
    // '+', ',', '-' and '.'.
    const __m128i signOrPoint = inRange(v, '+', '.');
    const __m128i start = any(any(digit, equal(v, '-')),
                              any(equal(_mm_or_si128(v, _mm_set1_epi8(0x08)), 'n'), equal(v, 't')));
    LaneMasks m;
    m.quote = static_cast<uint32_t>(_mm_movemask_epi8(equal(v, '"')));
    m.backslash = static_cast<uint32_t>(_mm_movemask_epi8(equal(v, '\\')));
    m.skip = static_cast<uint32_t>(_mm_movemask_epi8(skip));
    m.number =
        static_cast<uint32_t>(_mm_movemask_epi8(any(any(digit, signOrPoint), equal(folded, 'e'))));
    m.letter = static_cast<uint32_t>(_mm_movemask_epi8(inRange(v, 'a', 'z')));
    m.start = static_cast<uint32_t>(_mm_movemask_epi8(start));
    return m;
}

uint64_t join(uint32_t b0, uint32_t b1, uint32_t b2, uint32_t b3) {
    return (static_cast<uint64_t>(b2 | (b3 << 16)) << 32) | (b0 | (b1 << 16));
}

BlockMasks classify(const uint8_t* p) {
    const LaneMasks a = classifyLane(p);
    const LaneMasks b = classifyLane(p + 16);
    const LaneMasks c = classifyLane(p + 32);
    const LaneMasks d = classifyLane(p + 48);
    BlockMasks m;
    m.quote = join(a.quote, b.quote, c.quote, d.quote);
    m.backslash = join(a.backslash, b.backslash, c.backslash, d.backslash);
    m.skip = join(a.skip, b.skip, c.skip, d.skip);
    m.number = join(a.number, b.number, c.number, d.number);
    m.letter = join(a.letter, b.letter, c.letter, d.letter);
    m.start = join(a.start, b.start, c.start, d.start);
    return m;
}

// Bit k set where an odd number of bits 0..k of x are: for the quotes of a
// block that starts outside a string, the opening quote and the content of
// each string.
uint64_t prefixXor(uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// The bits above bit k.
uint64_t above(unsigned k) {
    return k >= 63 ? 0 : ~uint64_t{0} << (k + 1);
}

unsigned lowestBit(uint64_t x) {
    return static_cast<unsigned>(__builtin_ctzll(x));
}
#endif

}  // namespace

JsonDecoder::JsonDecoder(ByteSink& next, DecodeBudget& budget, int depth)
    : budget_(budget), form_(next, FormDecoder::Mode::kForm), out_(&next) {
    if (budget_.nestingAllowed(depth + 1)) {
        out_ = &form_;
    }
}

void JsonDecoder::flush() {
    if (used_ > 0) {
        out_->write(buffer_, used_);
        used_ = 0;
    }
}

void JsonDecoder::putRun(const uint8_t* data, size_t size) {
    // Most tokens are short: copied by fixed-size moves that may overlap,
    // never reading or writing outside either run.
    if (size <= 16 && used_ + size <= kBufferBytes) {
        uint8_t* out = buffer_ + used_;
        if (size >= 8) {
            std::memcpy(out, data, 8);
            std::memcpy(out + size - 8, data + size - 8, 8);
        } else if (size >= 4) {
            std::memcpy(out, data, 4);
            std::memcpy(out + size - 4, data + size - 4, 4);
        } else {
            for (size_t k = 0; k < size; ++k) {
                out[k] = data[k];
            }
        }
        used_ += size;
        if (used_ == kBufferBytes) {
            flush();
        }
        return;
    }
    while (size > 0) {
        const size_t n = std::min(size, kBufferBytes - used_);
        std::memcpy(buffer_ + used_, data, n);
        used_ += n;
        data += n;
        size -= n;
        if (used_ == kBufferBytes) {
            flush();
        }
    }
}

void JsonDecoder::putCodePoint(uint32_t cp) {
    if (cp < 0x80) {
        put(static_cast<uint8_t>(cp));
    } else if (cp < 0x800) {
        put(static_cast<uint8_t>(0xC0 | (cp >> 6)));
        put(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        put(static_cast<uint8_t>(0xE0 | (cp >> 12)));
        put(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        put(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    } else {
        put(static_cast<uint8_t>(0xF0 | (cp >> 18)));
        put(static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
        put(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
        put(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
    }
}

void JsonDecoder::endUnicodeEscape() {
    const uint32_t cp = unicode_;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (highSurrogate_ != 0) {
            putCodePoint(kReplacement);
        }
        highSurrogate_ = cp;
        return;
    }
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
        if (highSurrogate_ != 0) {
            putCodePoint(0x10000 + ((highSurrogate_ - 0xD800) << 10) + (cp - 0xDC00));
            highSurrogate_ = 0;
        } else {
            putCodePoint(kReplacement);
        }
        return;
    }
    if (highSurrogate_ != 0) {
        putCodePoint(kReplacement);
        highSurrogate_ = 0;
    }
    putCodePoint(cp);
}

size_t JsonDecoder::outside(const uint8_t* data, size_t i, size_t size) {
    // The common tokens in one loop: structure and white space skipped,
    // strings without escapes and numbers copied, literals skipped. Anything
    // else changes the state and goes back to write().
    while (i < size) {
        while (i < size && kJson.kind[data[i]] == kSkip) {
            ++i;
        }
        if (i == size) {
            return i;
        }
        const uint8_t c = data[i];
        if (c == '"') {
            const size_t j = ByteSearch::findAny(data, i + 1, size, '"', '\\');
            putRun(data + i + 1, j - i - 1);
            if (j == size) {
                state_ = State::kString;
                return j;
            }
            if (data[j] == '\\') {
                state_ = State::kEscape;
                return j + 1;
            }
            put('\n');
            i = j + 1;
        } else if (TextClass::isDigit(c) || c == '-') {
            size_t j = i + 1;
            while (j < size && kJson.kind[data[j]] == kNumberByte) {
                ++j;
            }
            putRun(data + i, j - i);
            if (j == size) {
                state_ = State::kNumber;
                return j;
            }
            put('\n');
            i = j;
        } else if (c == 't' || c == 'f' || c == 'n') {
            while (i < size && data[i] >= 'a' && data[i] <= 'z') {
                ++i;
            }
            if (i == size) {
                state_ = State::kLiteral;
                return i;
            }
        } else {
            budget_.note("json: malformed, scanned raw");
            state_ = State::kRaw;
            return i;  // this byte goes through raw too
        }
    }
    return i;
}

void JsonDecoder::putToken(const uint8_t* token, size_t size, const uint8_t* end) {
    used_ = static_cast<size_t>(
        copyToken(buffer_ + used_, token, size, static_cast<size_t>(end - token)) - buffer_);
}

size_t JsonDecoder::outsideBlock(const uint8_t* data, size_t i, size_t size) {
#if defined(__SSE2__)
    // Block after block while each is plain; the first that is not returns
    // to write() with the state it leaves.
    for (;;) {
        if (used_ + kBlockRoom > kBufferBytes) {
            flush();
        }
        // The tokens of the next 64 bytes found from bit masks, with no branch
        // per byte. The block ends early at a backslash: escapes, and what
        // follows them, are for the byte-wise states. A token that may go on
        // past the block is left for the next one, unless it began the block;
        // one these masks do not settle plainly (a byte no JSON text has outside
        // a string, a number run into a literal) is handed to outside() from its
        // first byte, in the state it would have met it in.
        const BlockMasks m = classify(data + i);
        unsigned length = m.backslash == 0 ? 64 : lowestBit(m.backslash);
        if (length == 0) {
            return outside(data, i, i + 64);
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
                    putRun(data + i + 1, length - 1);  // flushes as needed
                    state_ = State::kString;
                    return i + length;
                }
                return outside(data, i, i + length);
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
            // Every token plain: strings and numbers copied, literals skipped;
            // the n-th start goes with the n-th end.
            // A string's content starts after its opening quote, which is not
            // the block's last byte here (the string ends in the block).
            uint64_t firsts = (opens << 1) | numberStarts;
            uint64_t ends = closes | ((numbers & ~(numbers >> 1)) << 1);
            const uint8_t* block = data + i;
            uint8_t* out = buffer_ + used_;  // kept out of the member while the loop runs
            const size_t readable = size - i;
            while (firsts != 0) {
                const unsigned from = lowestBit(firsts);
                const size_t n = lowestBit(ends) - from;
                out = copyToken(out, block + from, n, readable - from);
                firsts &= firsts - 1;
                ends &= ends - 1;
            }
            used_ = static_cast<size_t>(out - buffer_);
            i += length;
            if (size - i < 64) {
                return i;
            }
            continue;
        }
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
                    putRun(data + i + at + 1, length - at - 1);  // flushes as needed
                    state_ = State::kString;
                    return i + length;
                }
                last = lowestBit(close);
                putToken(data + i + at + 1, last - at - 1, data + size);
            } else {
                last = lowestBit(runEnds & ~((uint64_t{1} << at) - 1));
                if (last == length - 1) {
                    // It may go on past the block: the next block starts with
                    // it, or, as long as a block, it is read byte by byte.
                    return at > 0 ? i + at : outside(data, i, i + length);
                }
                const uint64_t run = (above(last) ^ ~uint64_t{0}) & ~((uint64_t{1} << at) - 1);
                const uint8_t c = data[i + at];
                if ((TextClass::isDigit(c) || c == '-') && (run & ~m.number) == 0) {
                    putToken(data + i + at, last - at + 1, data + size);
                } else if (!((c == 't' || c == 'f' || c == 'n') && (run & ~m.letter) == 0)) {
                    return outside(data, i + at, i + length);
                }
            }
            starts &= above(last);
        }
        return i + length;
    }
#else
    return outside(data, i, i + 64);
#endif
}

void JsonDecoder::write(const uint8_t* data, size_t size) {
    size_t i = 0;
    while (i < size) {
        const uint8_t c = data[i];
        switch (state_) {
            case State::kRaw:
                flush();
                out_->write(data + i, size - i);
                return;
            case State::kOutside:
                i = blocks_ && size - i >= 64 ? outsideBlock(data, i, size)
                                              : outside(data, i, size);
                break;
            case State::kString: {
                if (highSurrogate_ != 0 && c != '\\') {
                    putCodePoint(kReplacement);
                    highSurrogate_ = 0;
                }
                // Copy the run up to the next quote or backslash.
                const size_t j = ByteSearch::findAny(data, i, size, '"', '\\');
                putRun(data + i, j - i);
                i = j;
                if (i < size) {
                    if (data[i] == '"') {
                        put('\n');
                        state_ = State::kOutside;
                    } else {
                        state_ = State::kEscape;
                    }
                    ++i;
                }
                break;
            }
            case State::kEscape:
                ++i;
                if (c == 'u') {
                    state_ = State::kUnicode;
                    unicode_ = 0;
                    unicodeDigits_ = 0;
                    break;
                }
                if (highSurrogate_ != 0) {
                    putCodePoint(kReplacement);
                    highSurrogate_ = 0;
                }
                switch (c) {
                    case 'n':
                        put('\n');
                        break;
                    case 't':
                        put('\t');
                        break;
                    case 'r':
                        put('\r');
                        break;
                    case 'b':
                        put('\b');
                        break;
                    case 'f':
                        put('\f');
                        break;
                    default:
                        put(c);
                        break;  // \" \\ \/ and, leniently, any other
                }
                state_ = State::kString;
                break;
            case State::kUnicode: {
                const int v = TextClass::hexValue(c);
                if (v < 0) {
                    // A broken escape: keep what it said and go on in the string.
                    putCodePoint(kReplacement);
                    state_ = State::kString;
                    break;  // this byte is read again as string content
                }
                unicode_ = unicode_ * 16 + static_cast<uint32_t>(v);
                ++i;
                if (++unicodeDigits_ == 4) {
                    endUnicodeEscape();
                    state_ = State::kString;
                }
                break;
            }
            case State::kNumber: {
                size_t j = i;
                while (j < size && kJson.kind[data[j]] == kNumberByte) {
                    ++j;
                }
                putRun(data + i, j - i);
                i = j;
                if (i < size) {
                    put('\n');
                    state_ = State::kOutside;
                }
                break;
            }
            case State::kLiteral:
                while (i < size && data[i] >= 'a' && data[i] <= 'z') {
                    ++i;
                }
                if (i < size) {
                    state_ = State::kOutside;
                }
                break;
        }
    }
    flush();
}

void JsonDecoder::finish() {
    if (highSurrogate_ != 0) {
        putCodePoint(kReplacement);
        highSurrogate_ = 0;
    }
    if (state_ == State::kString || state_ == State::kEscape || state_ == State::kUnicode) {
        budget_.note("json: unterminated string");
    }
    flush();
    out_->finish();
}

}  // namespace quarl_agent
