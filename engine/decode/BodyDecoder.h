#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "engine/decode/ByteSink.h"
#include "engine/decode/DecodeBudget.h"

namespace quarl_agent {

class MediaType;

// The decoders for one body, chosen by its Content-Type and
// Content-Encoding values: the encodings undone in reverse order of their
// listing (gzip, x-gzip, deflate; identity is none), then the content
// decoded by type (URL-encoded form, multipart, JSON, HTML, PDF; anything
// else raw), with the base64 files that form fields and JSON strings carry read
// as bodies of their own (EmbeddedBase64Decoder).
// Between the two, the text is made UTF-8: from the charset the type names
// (UTF-16, ISO-8859-1, windows-1252), or, for a body read raw, from UTF-16
// found by its byte order mark or zero bytes (TranscodeDecoder).
// An encoding the engine does not know leaves the body raw from there on.
// Every layer counts against the nesting cap; past it a layer is raw.
class BodyDecoder : public ByteSink {
  public:
    // `out` and `budget` are borrowed; `depth` is this body's nesting depth
    // (0 for a request body, more for a multipart part).
    BodyDecoder(std::string_view contentType, std::string_view contentEncoding, ByteSink& out,
                DecodeBudget& budget, int depth);
    ~BodyDecoder() override;

    void write(const uint8_t* data, size_t size) override { first_->write(data, size); }
    void finish() override { first_->finish(); }

  private:
    // The decoder of the content's type (and, for forms and JSON, the
    // reader of the files their values carry as base64), writing to first_.
    void addContentDecoder(const MediaType& type, DecodeBudget& budget, int level);

    std::vector<std::unique_ptr<ByteSink>> stages_;  // owned; each writes to the one before
    ByteSink* first_;
};

}  // namespace quarl_agent
