#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/decode/ByteSink.h"
#include "engine/decode/DecodeBudget.h"
#include "engine/decode/SeekableSource.h"
#include "engine/detect/CpuFeatures.h"

namespace quarl_agent {

class BodyDecoder;

// Splits a multipart body (form-data and the other multipart types) into its
// parts as it streams and reads each part by what it holds (BodyDecoder:
// its first bytes, with its own Content-Type and file name as hints),
// writing for each part its field name and file name on a line, then its
// decoded content, then a line break. A part's file name is also scanned in
// scope filename and starts the container path of what the part holds. The delimiter is found
// across chunk boundaries; the bytes before the first delimiter and after the last one, and a body
// whose delimiter never comes, are passed through raw. Where the body also
// lies in a seekable source, each part's content does too, from where its
// headers end: its reader is told so (a zip part is then read through its
// central directory).
class MultipartDecoder : public ByteSink {
  public:
    static constexpr size_t kMaxPartHeaderBytes = 16 * 1024;
    static constexpr size_t kMaxBoundaryLineBytes = 1024;

    // `path` goes to the decoders of the parts (JsonDecoder); `range` is
    // where the body lies in a seekable source, if it does.
    MultipartDecoder(const std::string& boundary, ByteSink& next, DecodeBudget& budget, int depth,
                     VectorPath path = CpuFeatures::bestVectorPath(), SourceRange range = {});
    ~MultipartDecoder() override;

    void write(const uint8_t* data, size_t size) override;
    void finish() override;

    // Whether content is searched for the whole delimiter at once where it
    // can be (the default) or matched byte by byte: both must write the same.
    void setDelimiterSearchForTesting(bool on) {
        searchable_ = on && delimiter_.find('\r', 1) == std::string::npos;
    }

  private:
    enum class State { kContent, kBoundaryLine, kHeaders, kEpilogue };

    ByteSink& target();
    void emitHeldDelimiter();
    void onDelimiter();
    // `at` is the offset in the body of the part's first content byte.
    void startPart(uint64_t at);
    // Content from data[i] with nothing of the delimiter held; returns
    // where it stopped.
    size_t content(const uint8_t* data, size_t i, size_t size);

    ByteSink& next_;
    PartSink shared_;  // next_ without its finish, shared by the parts
    DecodeBudget& budget_;
    int depth_;
    VectorPath path_;
    SourceRange range_;
    uint64_t written_ = 0;   // body bytes before the current write()
    std::string delimiter_;  // CR LF "--" boundary
    bool searchable_;        // no CR in it past its first byte
    size_t matched_ = 2;     // bytes of delimiter_ matched so far
    size_t phantom_ = 2;     // of those, bytes that were not in the input
    State state_ = State::kContent;
    size_t lineBytes_ = 0;
    bool closing_ = false;  // the boundary line began with "--"
    std::string headers_;
    bool inPart_ = false;                // between a part's headers and its end
    std::unique_ptr<BodyDecoder> part_;  // the part's decoder
    bool finished_ = false;
};

}  // namespace quarl_agent
