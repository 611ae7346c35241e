#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/decode/ByteSink.h"
#include "engine/decode/DecodeBudget.h"

namespace quarl_agent {

// Inflates a gzip or deflate body as it streams (zlib). "deflate" is taken
// as zlib-wrapped when its first two bytes say so, else as raw deflate;
// concatenated gzip members are all inflated. The output counts against the
// scan's inflated-bytes cap: at the cap the decoder stops and drops the
// rest, so a small bomb cannot expand without bound. Input that is not of
// the announced format, or that breaks off, is passed on raw from the point
// where inflating failed.
class InflateDecoder : public ByteSink {
  public:
    enum class Format { kGzip, kDeflate };
    static constexpr size_t kOutputBytes = 64 * 1024;

    InflateDecoder(Format format, ByteSink& next, DecodeBudget& budget);
    ~InflateDecoder() override;
    InflateDecoder(const InflateDecoder&) = delete;
    InflateDecoder& operator=(const InflateDecoder&) = delete;

    void write(const uint8_t* data, size_t size) override;
    void finish() override;

  private:
    enum class State { kStart, kInflating, kBetweenMembers, kRaw, kCapped, kDone };
    struct Stream;
    static constexpr size_t kMaxHeldBytes = 64 * 1024;

    int windowBits(const uint8_t* data, size_t size) const;
    void consume(const uint8_t* data, size_t size);
    void inflateChunk(const uint8_t* data, size_t size);
    void fail(const uint8_t* rest, size_t size);

    Format format_;
    ByteSink& next_;
    DecodeBudget& budget_;
    std::unique_ptr<Stream> stream_;
    State state_ = State::kStart;
    uint8_t lead_ = 0;  // a deflate stream's first byte, held until its second
    bool haveLead_ = false;
    std::vector<uint8_t> held_;  // the input until the first output (at most kMaxHeldBytes)
    bool finished_ = false;
    uint64_t produced_ = 0;  // bytes inflated so far
};

}  // namespace quarl_agent
