#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/decode/ByteSink.h"
#include "engine/decode/DecodeBudget.h"

namespace quarl_agent {

class BodyDecoder;

// Finds the files that decoded text carries as base64 (a JSON string or a
// form field holding an attachment, a data: URL) and reads each like a file
// body of its own: decoded as it streams into a nested BodyDecoder (of the
// data URL's type, else application/octet-stream) whose output joins the
// text, on lines of its own, in place of the base64. A run of at least
// kMinAttachment base64 characters is an attachment; the base64 after
// "data:<type>;base64," is read whatever its length. Everything else, and a
// shorter run, is passed on as it is.
class EmbeddedBase64Decoder : public ByteSink {
  public:
    static constexpr size_t kMinAttachment = 256;
    static constexpr size_t kMaxDataUrlHeader = 128;  // "data:" to the comma

    // `next` and `budget` are borrowed; `depth` is this decoder's nesting
    // depth (the nested bodies are one deeper).
    EmbeddedBase64Decoder(ByteSink& next, DecodeBudget& budget, int depth);
    ~EmbeddedBase64Decoder() override;
    EmbeddedBase64Decoder(const EmbeddedBase64Decoder&) = delete;
    EmbeddedBase64Decoder& operator=(const EmbeddedBase64Decoder&) = delete;

    void write(const uint8_t* data, size_t size) override;
    void finish() override;

  private:
    static constexpr size_t kDecodedBytes = 4096;

    void passOn(const uint8_t* data, size_t size);
    void keepTail(const uint8_t* data, size_t size);
    // Whether the text before the comma at data[comma] is a data URL's
    // header; sets dataUrlType_.
    bool dataUrlBefore(const uint8_t* data, size_t comma);
    // Where the run of base64 characters from data[k] ends (its padding
    // included), carrying `padded_` across writes.
    size_t runEnd(const uint8_t* data, size_t k, size_t size);
    // The start of the first run of kMinAttachment base64 characters or
    // more in data[k, limit), or limit.
    size_t longRunAt(const uint8_t* data, size_t k, size_t limit);
    // The base64 characters of the run data[from, to), its padding left out.
    static size_t charsIn(const uint8_t* data, size_t from, size_t to);
    // The first comma in data[k, size) that ends a data URL's header, or size.
    size_t nextDataUrl(const uint8_t* data, size_t k, size_t size);
    // Takes the run data[start, end) (which ends the write when end == size).
    void run(const uint8_t* data, size_t start, size_t end, size_t size, bool dataUrl);
    void takeRun(const uint8_t* data, size_t size);
    void decode(const uint8_t* data, size_t size);
    void startBody();
    void endRun();
    void flushDecoded();

    ByteSink& next_;
    PartSink part_;  // the nested bodies' output: the text's sink, never finished by them
    DecodeBudget& budget_;
    int depth_;
    std::string tail_;          // the last bytes passed on, for a data URL's header
    std::string run_;           // a run of base64 characters not yet known to be long
    size_t heldChars_ = 0;      // its characters, the padding left out
    std::string dataUrlType_;   // the type of the data URL whose base64 runs now
    bool inDataUrl_ = false;    // the current run is a data URL's
    bool dataUrlNext_ = false;  // the last write ended with a data URL's comma
    bool inRun_ = false;
    bool padded_ = false;                // the run has reached its padding
    std::unique_ptr<BodyDecoder> body_;  // the body a long run is decoded into
    uint32_t quad_ = 0;                  // base64 characters of the current group
    int quadCount_ = 0;
    uint8_t decoded_[kDecodedBytes];
    size_t decodedUsed_ = 0;
};

}  // namespace quarl_agent
