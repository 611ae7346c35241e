#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/decode/ByteSink.h"
#include "engine/decode/ContentSniffer.h"
#include "engine/decode/DecodeBudget.h"
#include "engine/decode/MediaType.h"
#include "engine/decode/SeekableSource.h"
#include "engine/detect/CpuFeatures.h"

namespace quarl_agent {

// Holds a stream's first ContentSniffer::kSniffBytes bytes (or all of a
// shorter one), picks its reader from them with the Content-Type and the
// file name as hints (ContentReaders), hands it what it held and then the
// rest as it comes. One stream, one thread.
class SniffingDecoder : public ByteSink {
  public:
    // `out` and `budget` are borrowed; `depth` is the reader's nesting depth;
    // `vectorPath` that of the readers that have one; `range` where the
    // stream also lies in a seekable source (ContentReaders).
    SniffingDecoder(MediaType type, std::string path, ByteSink& out, DecodeBudget& budget,
                    int depth, ContentOrigin origin = ContentOrigin::kBody,
                    VectorPath vectorPath = CpuFeatures::bestVectorPath(), SourceRange range = {});
    ~SniffingDecoder() override;

    void write(const uint8_t* data, size_t size) override;
    void finish() override;

  private:
    void decide();

    MediaType type_;
    std::string path_;
    ByteSink& out_;
    DecodeBudget& budget_;
    int depth_;
    ContentOrigin origin_;
    VectorPath vectorPath_;
    SourceRange range_;
    std::string head_;                  // held until decided
    std::unique_ptr<ByteSink> reader_;  // none: raw
    ByteSink* target_ = nullptr;        // reader_ or out_, once decided
};

}  // namespace quarl_agent
