#include "engine/decode/InflateDecoder.h"

#include <zlib.h>

#include <vector>

namespace quarl_agent {

namespace {

constexpr int kGzipWindowBits = 16 + MAX_WBITS;
constexpr int kZlibWindowBits = MAX_WBITS;
constexpr int kRawWindowBits = -MAX_WBITS;

bool isZlibHeader(uint8_t first, uint8_t second) {
    return (first & 0x0F) == Z_DEFLATED && ((first << 8) | second) % 31 == 0;
}

}  // namespace

// zlib's stream with its output buffer; inflateEnd in exactly one place.
struct InflateDecoder::Stream {
    z_stream z{};
    bool open = false;
    std::vector<uint8_t> out = std::vector<uint8_t>(kOutputBytes);

    bool init(int windowBits) {
        open = inflateInit2(&z, windowBits) == Z_OK;
        return open;
    }
    ~Stream() {
        if (open) {
            inflateEnd(&z);
        }
    }
};

InflateDecoder::InflateDecoder(Format format, ByteSink& next, DecodeBudget& budget)
    : format_(format), next_(next), budget_(budget), stream_(std::make_unique<Stream>()) {}

InflateDecoder::~InflateDecoder() = default;

void InflateDecoder::fail(const uint8_t* rest, size_t size) {
    budget_.note(format_ == Format::kGzip ? "gzip: not decodable, scanned raw"
                                          : "deflate: not decodable, scanned raw");
    state_ = State::kRaw;
    if (size > 0) {
        next_.write(rest, size);
    }
}

void InflateDecoder::write(const uint8_t* data, size_t size) {
    if (size == 0) {
        return;
    }
    switch (state_) {
        case State::kRaw:
        case State::kDone:
            next_.write(data, size);  // undecodable, or trailing bytes after the stream
            return;
        case State::kCapped:
            return;
        case State::kBetweenMembers:
            if (data[0] != 0x1F) {
                state_ = State::kDone;
                next_.write(data, size);
                return;
            }
            state_ = State::kInflating;
            break;
        case State::kStart: {
            // The deflate format check needs two bytes: hold a lone first one.
            if (format_ == Format::kDeflate && !haveLead_ && size == 1) {
                lead_ = data[0];
                haveLead_ = true;
                return;
            }
            const uint8_t head[2] = {haveLead_ ? lead_ : data[0],
                                     haveLead_ ? data[0] : (size > 1 ? data[1] : uint8_t{0})};
            if (!stream_->init(windowBits(head, 2))) {
                fail(data, size);
                return;
            }
            state_ = State::kInflating;
            if (haveLead_) {
                haveLead_ = false;
                consume(&lead_, 1);
                if (state_ != State::kInflating) {
                    write(data, size);  // the state says where the rest goes
                    return;
                }
            }
            break;
        }
        case State::kInflating:
            break;
    }
    consume(data, size);
}

void InflateDecoder::consume(const uint8_t* data, size_t size) {
    // Until the first output, keep the input: if it proves not to be
    // compressed, all of it is scanned raw.
    if (produced_ == 0 && held_.size() < kMaxHeldBytes) {
        held_.insert(held_.end(), data, data + std::min(size, kMaxHeldBytes - held_.size()));
    }
    inflateChunk(data, size);
    if (produced_ > 0) {
        held_.clear();
        held_.shrink_to_fit();
    }
}

int InflateDecoder::windowBits(const uint8_t* data, size_t size) const {
    if (format_ == Format::kGzip) {
        return kGzipWindowBits;
    }
    // A lone first byte cannot show a zlib header; raw deflate is then tried.
    return size > 1 && isZlibHeader(data[0], data[1]) ? kZlibWindowBits : kRawWindowBits;
}

void InflateDecoder::inflateChunk(const uint8_t* data, size_t size) {
    z_stream& z = stream_->z;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    // Until inflate leaves room in its output: with all input taken it may
    // still hold output of a long match to write.
    for (;;) {
        const size_t allowed = budget_.inflatedRoom(kOutputBytes);
        if (allowed == 0) {
            budget_.reachLimit("decoded size");
            state_ = State::kCapped;
            return;
        }
        z.next_out = stream_->out.data();
        z.avail_out = static_cast<uInt>(allowed);
        const int rc = inflate(&z, Z_NO_FLUSH);
        const size_t produced = allowed - z.avail_out;
        budget_.addInflated(produced);
        produced_ += produced;
        if (produced > 0) {
            next_.write(stream_->out.data(), produced);
        }
        if (rc == Z_STREAM_END) {
            if (format_ == Format::kGzip) {
                // Another gzip member may follow, in this chunk or the next.
                inflateReset(&z);
                if (z.avail_in == 0) {
                    state_ = State::kBetweenMembers;
                    return;
                }
                if (z.next_in[0] == 0x1F) {
                    continue;
                }
            }
            state_ = State::kDone;
            if (z.avail_in > 0) {
                next_.write(z.next_in, z.avail_in);
            }
            return;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            if (produced_ == 0) {
                // Nothing inflated yet: the input was never compressed.
                fail(held_.data(), held_.size());
            } else {
                fail(z.next_in, z.avail_in);
            }
            return;
        }
        if (z.avail_out != 0 || (rc == Z_BUF_ERROR && produced == 0)) {
            return;  // all input taken and all output written; more is needed
        }
    }
}

void InflateDecoder::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    if (state_ == State::kStart && haveLead_) {
        fail(&lead_, 1);
    }
    if (state_ == State::kInflating) {
        budget_.note(format_ == Format::kGzip ? "gzip: truncated" : "deflate: truncated");
    }
    next_.finish();
}

}  // namespace quarl_agent
