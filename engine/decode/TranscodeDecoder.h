#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/decode/ByteSink.h"

namespace quarl_agent {

// Transcodes a body to UTF-8 as it streams, so that the detectors, which
// read bytes, see its text: UTF-16 in either byte order (a byte order mark
// dropped, a lone surrogate as U+FFFD, a code unit split across writes
// kept), or windows-1252 (which browsers also read for ISO-8859-1). In
// kSniffUtf16 it first looks at the body's opening bytes: UTF-16 by its mark
// or by its zero bytes (TextEncoding::detectUtf16) is transcoded, anything
// else passed on unchanged.
class TranscodeDecoder : public ByteSink {
  public:
    enum class Source { kUtf16, kUtf16Le, kUtf16Be, kWindows1252, kSniffUtf16 };

    // The source that a Content-Type charset names; false for UTF-8, ASCII
    // and the charsets the engine does not read (which stay as they are).
    static bool sourceOfCharset(std::string_view charset, Source& source);

    TranscodeDecoder(Source source, ByteSink& next);
    ~TranscodeDecoder() override;
    TranscodeDecoder(const TranscodeDecoder&) = delete;
    TranscodeDecoder& operator=(const TranscodeDecoder&) = delete;

    void write(const uint8_t* data, size_t size) override;
    void finish() override;

  private:
    static constexpr size_t kBufferBytes = 4096;
    enum class Mode { kDeciding, kUtf16Le, kUtf16Be, kWindows1252, kPass };

    static constexpr size_t kUndecided = ~size_t{0};
    // Sets the mode from a body's opening bytes; returns the length of its
    // byte order mark, or kUndecided when more bytes are needed.
    size_t decide(const uint8_t* data, size_t size, bool atEnd);
    void takeHead(bool atEnd);
    void transcode(const uint8_t* data, size_t size);
    void putUnit(uint32_t unit);
    void put(uint32_t cp);
    void flush();

    Source source_;
    ByteSink& next_;
    Mode mode_ = Mode::kDeciding;
    std::vector<uint8_t> head_;  // the opening bytes, until the mode is known
    bool haveOdd_ = false;       // a UTF-16 code unit's first byte, waiting
    uint8_t odd_ = 0;
    uint32_t high_ = 0;  // a high surrogate waiting for its low one
    uint8_t buffer_[kBufferBytes];
    size_t used_ = 0;
};

}  // namespace quarl_agent
