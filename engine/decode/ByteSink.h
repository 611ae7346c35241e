#pragma once

#include <cstddef>
#include <cstdint>

namespace quarl_agent {

// A stage of the scan pipeline: takes a stream of bytes in chunks of any
// size, then one finish(). Decoders are sinks that write what they decode
// to the next sink; the last stage scans.
class ByteSink {
  public:
    virtual ~ByteSink() = default;
    virtual void write(const uint8_t* data, size_t size) = 0;
    virtual void finish() = 0;
};

// Drops everything.
class NullSink : public ByteSink {
  public:
    void write(const uint8_t*, size_t) override {}
    void finish() override {}
};

}  // namespace quarl_agent

namespace quarl_agent {

// Forwards writes to another sink but not finish(): the sink of one part of
// a body, whose end is not the end of the stream that the parts share.
class PartSink : public ByteSink {
  public:
    explicit PartSink(ByteSink& next) : next_(next) {}
    void write(const uint8_t* data, size_t size) override { next_.write(data, size); }
    void finish() override {}

  private:
    ByteSink& next_;
};

}  // namespace quarl_agent
