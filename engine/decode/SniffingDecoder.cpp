/*
 * Holds back the start of a stream until a reader can be chosen, then replays it and passes later
 * bytes straight through. A null target_ marks the choice as pending; either write() or finish()
 * settles it, once, through decide().
 */
#include "engine/decode/SniffingDecoder.h"

#include <algorithm>

#include "engine/decode/ContentReaders.h"
#include "engine/decode/ContentSniffer.h"

namespace quarl_agent {

SniffingDecoder::SniffingDecoder(MediaType type, std::string path, ByteSink& out,
                                 DecodeBudget& budget, int depth, ContentOrigin origin,
                                 VectorPath vectorPath, SourceRange range)
    : type_(std::move(type)),
      path_(std::move(path)),
      out_(out),
      budget_(budget),
      depth_(depth),
      origin_(origin),
      vectorPath_(vectorPath),
      range_(range) {}

SniffingDecoder::~SniffingDecoder() = default;

void SniffingDecoder::write(const uint8_t* data, size_t size) {
    if (target_ == nullptr) {
        // While target_ is null, head_ is shorter than kSniffBytes, so this subtraction cannot
        // wrap.
        const size_t take = std::min(size, ContentSniffer::kSniffBytes - head_.size());
        head_.append(reinterpret_cast<const char*>(data), take);
        data += take;
        size -= take;
        if (head_.size() < ContentSniffer::kSniffBytes) {
            return;
        }
        decide();
    }
    if (size > 0) {
        target_->write(data, size);
    }
}

void SniffingDecoder::finish() {
    if (target_ == nullptr) {
        // A stream that ended early, even an empty one, is decided here on what was held.
        decide();
    }
    target_->finish();
}

void SniffingDecoder::decide() {
    const ContentKind kind = ContentSniffer::sniff(head_, type_, path_);
    // range_ goes on unshifted because the held bytes are replayed from the first one.
    reader_ = ContentReaders::make(kind, type_, path_, origin_, out_, budget_, depth_, vectorPath_,
                                   range_);
    target_ = reader_ ? reader_.get() : &out_;
    if (!head_.empty()) {
        target_->write(reinterpret_cast<const uint8_t*>(head_.data()), head_.size());
    }
    head_.clear();
    head_.shrink_to_fit();
}

}  // namespace quarl_agent
