#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/decode/ByteSink.h"
#include "engine/decode/DecodeBudget.h"

namespace quarl_agent {

// Writes the text a person sees in an XML document as it streams, through
// expat: character data with entities decoded and CDATA read, joined the way
// Office Open XML and OpenDocument show it. Runs join within a paragraph
// (<w:t>4111</w:t><w:t> 1111</w:t> reads "4111 1111"); a paragraph, a line
// break, a shared string and a table row end with a line break; a cell and
// a tab end with a tab, so one cell is one field; whitespace that only lays
// out the markup between tags is dropped. With Attributes::kRead (an XML
// body rather than a document's part) each attribute's value is read too,
// on a line of its own.
//
// No external entity or DTD is ever fetched (expat loads nothing itself and
// no handler is set; parameter entities are not parsed), and entity
// expansion is capped, so a billion-laughs document is refused. A document
// that breaks off, is not well formed, nests deeper than kMaxDepth or
// expands past the cap is noted as unreadable; its text up to there has
// been scanned. One stream, one thread.
class XmlTextReader : public ByteSink {
  public:
    enum class Attributes { kSkip, kRead };
    static constexpr int kMaxDepth = 256;
    // Entity expansion: at most this many times the input, once the
    // expansion has passed kExpansionThreshold bytes.
    static constexpr float kMaxAmplification = 10.0f;
    static constexpr uint64_t kExpansionThreshold = 64 * 1024;
    // expat tells the encoding from the first bytes of its first input (a
    // byte order mark, or UTF-16's zero bytes): they are held until there
    // are this many, so that every chunking is read the same.
    static constexpr size_t kEncodingBytes = 4;

    // `out` and `budget` are borrowed; `path` names the document in notes.
    XmlTextReader(std::string path, ByteSink& out, DecodeBudget& budget,
                  Attributes attributes = Attributes::kSkip);
    ~XmlTextReader() override;
    XmlTextReader(const XmlTextReader&) = delete;
    XmlTextReader& operator=(const XmlTextReader&) = delete;

    void write(const uint8_t* data, size_t size) override;
    void finish() override;

  private:
    struct Parser;
    struct Handlers;

    void parse(const uint8_t* data, size_t size, bool final);
    void onStart(const char** attributes);
    void onEnd(std::string_view name);
    void onText(const char* text, size_t size);
    void emit(std::string_view text);
    void fail(const std::string& why);

    std::string path_;
    ByteSink& out_;
    DecodeBudget& budget_;
    Attributes attributes_;
    std::unique_ptr<Parser> parser_;
    int depth_ = 0;
    bool leafOpen_ = false;      // no child since the last start tag
    bool textSinceTag_ = false;  // text other than whitespace since the last tag
    std::string blanks_;         // whitespace since the last tag, held
    std::string head_;           // the first bytes, until kEncodingBytes
    bool started_ = false;       // expat has had its first input
    bool failed_ = false;
    bool finished_ = false;
};

}  // namespace quarl_agent
