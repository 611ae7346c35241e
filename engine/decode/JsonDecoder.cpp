/*
 * Turns JSON bytes, arriving in chunks that may be cut anywhere, into lines of text for the sink
 * behind out_. write() runs a state machine; state_, a held high surrogate and a half-read escape
 * survive between calls, so a token split by a chunk end resumes in the handler for its state.
 * outside() takes whole tokens in one go and changes the state only for what it cannot finish
 * itself. Output gathers in buffer_, so anything that writes to out_ directly must flush first to
 * keep the order. finish() comes last, since it settles what is still held.
 */
#include "engine/decode/JsonDecoder.h"

#include <cstring>

#include "engine/decode/ByteSearch.h"
#include "engine/decode/JsonBlockScan.h"
#if defined(__SSE2__)
#include "engine/detect/Sse2Lanes.h"
#endif
#include "engine/detect/TextClass.h"

namespace quarl_agent {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// Byte kinds outside strings.
constexpr uint8_t kOther = 0;
constexpr uint8_t kSkip = 1;        // structure and white space
constexpr uint8_t kNumberByte = 2;  // what a number is made of

// Filled at compile time, so classifying a byte is one array load. Signs, the point and the
// exponent letters count as number bytes in any position, so 1-2e passes as one number.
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

#if defined(__SSE2__)
// SSE2, which every processor the engine runs on has; no byte shuffle.
struct JsonSse2Lanes : Sse2Lanes {
    static constexpr bool kShuffles = false;
};
#endif

}  // namespace

JsonDecoder::JsonDecoder(ByteSink& next, DecodeBudget& budget, int depth, VectorPath path)
    : budget_(budget),
      form_(next, FormDecoder::Mode::kForm),
      out_(&next),
      blocks_(path != VectorPath::kScalar),
      avx2_(CpuFeatures::supported(path) == VectorPath::kAvx2) {
    // form_ is constructed over next either way. When the cap refuses another layer, out_ stays on
    // next and the strings go out without form decoding.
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
        // For 11 bytes the two moves cover 0-7 and 3-10; bytes 3-7 are written twice with the same
        // values. Sizes 4 to 7 work alike with 4-byte moves.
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
    // Longer runs, and short ones that do not fit the room left, are split across flushes. If
    // put() has left the buffer exactly full, n is 0 on the first turn and the flush below makes
    // room.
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

// Writes cp as one to four UTF-8 bytes, six bits in each continuation byte: 0x20AC becomes E2 82
// AC. Surrogates have no UTF-8 form, so endUnicodeEscape() pairs or replaces them before calling
// this.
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

// Runs once the fourth hex digit is in. A high surrogate writes nothing yet, because the code
// point is known only after the escape that follows.
void JsonDecoder::endUnicodeEscape() {
    const uint32_t cp = unicode_;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        // Two high surrogates in a row: the earlier one can no longer be paired, and the new one
        // takes its place.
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
            // j is the first quote or backslash after the opening quote, or size if the chunk has
            // neither. The run before it may be empty.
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
            // The byte that ended the number is not consumed: it may be a comma or bracket to
            // skip, or one that sends the rest to raw.
            i = j;
        } else if (c == 't' || c == 'f' || c == 'n') {
            // Any run of lower-case letters passes here; the spelling is not compared with true,
            // false or null.
            while (i < size && data[i] >= 'a' && data[i] <= 'z') {
                ++i;
            }
            // The word may go on in the next chunk. With "tr" and then "ue", staying in kOutside
            // would meet the u as a token start and turn to raw.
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

size_t JsonDecoder::outsideBlock(const uint8_t* data, size_t i, size_t size) {
#if defined(__SSE2__)
    if (avx2_) {
        return outsideBlockAvx2(data, i, size);
    }
    return JsonBlockScan<JsonSse2Lanes>::outside(*this, data, i, size);
#else
    // The bound i + 64 stays inside data because write() comes here only with at least 64 bytes
    // left.
    return outside(data, i, i + 64);
#endif
}

void JsonDecoder::write(const uint8_t* data, size_t size) {
    size_t i = 0;
    // Every turn either consumes a byte or changes the state, so a handler may return i unchanged
    // to have the byte read again in another state.
    while (i < size) {
        switch (state_) {
            case State::kRaw:
                // Text decoded earlier in this call is still in buffer_ and must go out before the
                // raw bytes. No state follows kRaw, so later chunks land here directly.
                flush();
                out_->write(data + i, size - i);
                return;
            case State::kOutside:
                i = blocks_ && size - i >= 64 ? outsideBlock(data, i, size)
                                              : outside(data, i, size);
                break;
            case State::kString:
                i = inString(data, i, size);
                break;
            case State::kEscape:
                i = inEscape(data[i], i);
                break;
            case State::kUnicode:
                i = inUnicode(data[i], i);
                break;
            case State::kNumber:
                i = inNumber(data, i, size);
                break;
            case State::kLiteral:
                i = inLiteral(data, i, size);
                break;
        }
    }
    flush();
}

size_t JsonDecoder::inString(const uint8_t* data, size_t i, size_t size) {
    // Only a backslash right after a high surrogate can begin its other half. Any other byte, the
    // closing quote included, settles it as unpaired before more text is written.
    if (highSurrogate_ != 0 && data[i] != '\\') {
        putCodePoint(kReplacement);
        highSurrogate_ = 0;
    }
    // Copy the run up to the next quote or backslash.
    const size_t j = ByteSearch::findAny(data, i, size, '"', '\\');
    putRun(data + i, j - i);
    if (j == size) {
        return j;
    }
    if (data[j] == '"') {
        put('\n');
        state_ = State::kOutside;
    } else {
        state_ = State::kEscape;
    }
    return j + 1;
}

size_t JsonDecoder::inEscape(uint8_t c, size_t i) {
    if (c == 'u') {
        // A held high surrogate is left alone here, since this escape may be its low half.
        state_ = State::kUnicode;
        unicode_ = 0;
        unicodeDigits_ = 0;
        return i + 1;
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
    return i + 1;
}

size_t JsonDecoder::inUnicode(uint8_t c, size_t i) {
    const int v = TextClass::hexValue(c);
    if (v < 0) {
        // A broken escape: keep what it said and go on in the string.
        putCodePoint(kReplacement);
        state_ = State::kString;
        return i;  // this byte is read again as string content
    }
    unicode_ = unicode_ * 16 + static_cast<uint32_t>(v);
    if (++unicodeDigits_ == 4) {
        endUnicodeEscape();
        state_ = State::kString;
    }
    return i + 1;
}

size_t JsonDecoder::inNumber(const uint8_t* data, size_t i, size_t size) {
    size_t j = i;
    while (j < size && kJson.kind[data[j]] == kNumberByte) {
        ++j;
    }
    putRun(data + i, j - i);
    // At the chunk's end the line break is held back, or 12 and 34 from two chunks would come out
    // as two numbers.
    if (j < size) {
        put('\n');
        state_ = State::kOutside;
    }
    return j;
}

size_t JsonDecoder::inLiteral(const uint8_t* data, size_t i, size_t size) {
    while (i < size && data[i] >= 'a' && data[i] <= 'z') {
        ++i;
    }
    if (i < size) {
        state_ = State::kOutside;
    }
    return i;
}

void JsonDecoder::finish() {
    if (highSurrogate_ != 0) {
        putCodePoint(kReplacement);
        highSurrogate_ = 0;
    }
    // A number or literal still open here is not noted, as the end of the text may be what ends
    // it.
    if (state_ == State::kString || state_ == State::kEscape || state_ == State::kUnicode) {
        budget_.note("json: unterminated string");
    }
    flush();
    out_->finish();
}

}  // namespace quarl_agent
