#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "engine/decode/ByteSink.h"
#include "engine/decode/DecodeBudget.h"
#include "engine/decode/SeekableSource.h"
#include "engine/detect/CpuFeatures.h"

namespace quarl_agent {

// The decoders for one body or part: the encodings of its Content-Encoding
// undone in reverse order of their listing (gzip, x-gzip, deflate; identity
// is none), then the content read by what it is (SniffingDecoder: its first
// bytes, with the Content-Type and the file name as hints; ContentReaders
// makes the reader, among them the charset's transcoding to UTF-8, PDF, HTML
// and the base64 files that form fields and JSON strings carry). An encoding
// the engine does not know leaves the body raw from there on. Every layer
// counts against the nesting cap; past it a layer is raw.
class BodyDecoder : public ByteSink {
  public:
    // `out` and `budget` are borrowed; `depth` is this body's nesting depth
    // (0 for a request body, more for a multipart part); `name` its file
    // name, if it has one (a part's, an upload's), which is also the start
    // of the container path of what is inside it; `path` is the vector path
    // of the readers that have one (JsonDecoder, MultipartDecoder); `range`
    // where the body also lies in a seekable source, which its reader is
    // given when no encoding lies between (a zip is then read through its
    // central directory).
    BodyDecoder(std::string_view contentType, std::string_view contentEncoding, ByteSink& out,
                DecodeBudget& budget, int depth, std::string_view name = {},
                VectorPath path = CpuFeatures::bestVectorPath(), SourceRange range = {});
    ~BodyDecoder() override;

    void write(const uint8_t* data, size_t size) override { first_->write(data, size); }
    void finish() override { first_->finish(); }

  private:
    std::vector<std::unique_ptr<ByteSink>> stages_;  // owned; each writes to the one before
    ByteSink* first_;
};

}  // namespace quarl_agent
