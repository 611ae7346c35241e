#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/decode/ByteSink.h"
#include "engine/decode/DecodeBudget.h"
#include "engine/decode/FormDecoder.h"
#include "engine/detect/CpuFeatures.h"

namespace quarl_agent {

template <class Lanes>
class JsonBlockScan;

// Extracts the strings (keys and values, unescaped, \uXXXX as UTF-8) and
// the numbers of a JSON text as it streams, one per line, for the detectors
// to see the values as the server will. A string may itself be URL-encoded
// (a form inside JSON): strings go through a form decoder when the nesting
// cap allows one more layer. Structure is not validated beyond what the
// tokens need; on a byte that no JSON text can have outside a string the
// decoder gives up and passes the rest through unchanged (scanned raw).
class JsonDecoder : public ByteSink {
  public:
    // `depth` is the nesting depth of this decoder. `path` says how the
    // kOutside state reads: 64-byte blocks with AVX2 or SSE2, or byte by
    // byte (kScalar); all write the same. It is clamped to what the
    // processor runs.
    JsonDecoder(ByteSink& next, DecodeBudget& budget, int depth,
                VectorPath path = CpuFeatures::bestVectorPath());

    void write(const uint8_t* data, size_t size) override;
    void finish() override;

  private:
    template <class Lanes>
    friend class JsonBlockScan;

    enum class State { kOutside, kString, kEscape, kUnicode, kNumber, kLiteral, kRaw };
    static constexpr size_t kBufferBytes = 4096;
    // What one 64-byte block may write (a token and its line break for
    // every two bytes), and a 32-byte store past it (JsonBlockScan).
    static constexpr size_t kBlockRoom = 64 + 32 + 32;

    void put(uint8_t c) {
        if (used_ == kBufferBytes) {
            flush();
        }
        buffer_[used_++] = c;
    }
    void putRun(const uint8_t* data, size_t size);
    // Handles bytes from data[i] in the kOutside state; returns where it stopped.
    size_t outside(const uint8_t* data, size_t i, size_t size);
    // The same for data[i, i + 64), found from bit masks of the block.
    size_t outsideBlock(const uint8_t* data, size_t i, size_t size);
    // The same with AVX2 (JsonDecoderAvx2.cpp), on processors that have it.
    size_t outsideBlockAvx2(const uint8_t* data, size_t i, size_t size);
    // The other states, each from data[i]; each returns where it stopped.
    // Inlined into write(). JSON decoding alone (engine_throughput
    // --decode-only, 30 MiB, AVX2, alternated), MB/s: write() whole 1951,
    // 1880, 1928, 1899, 1918, 1934; in these steps, inlined, 1928, 1875,
    // 1874, 1936, 1935, 1887 (called apart, not inlined: 1899, 1895, 1906
    // against 1947, 1939, 1938 whole).
#define QUARL_JSON_STATE inline __attribute__((always_inline))
    QUARL_JSON_STATE size_t inString(const uint8_t* data, size_t i, size_t size);
    QUARL_JSON_STATE size_t inEscape(uint8_t c, size_t i);
    QUARL_JSON_STATE size_t inUnicode(uint8_t c, size_t i);
    QUARL_JSON_STATE size_t inNumber(const uint8_t* data, size_t i, size_t size);
    QUARL_JSON_STATE size_t inLiteral(const uint8_t* data, size_t i, size_t size);
#undef QUARL_JSON_STATE
    void putCodePoint(uint32_t cp);
    void flush();
    void endUnicodeEscape();

    DecodeBudget& budget_;
    FormDecoder form_;
    ByteSink* out_;  // form_ or next_
    State state_ = State::kOutside;
    uint32_t unicode_ = 0;  // the digits of \uXXXX so far
    int unicodeDigits_ = 0;
    uint32_t highSurrogate_ = 0;  // a \uD800-\uDBFF waiting for its pair
    uint8_t buffer_[kBufferBytes];
    size_t used_ = 0;
    bool blocks_;  // the kOutside state reads blocks (not kScalar)
    bool avx2_;    // ... with AVX2
};

}  // namespace quarl_agent
