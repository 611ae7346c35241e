#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/decode/ByteSink.h"

namespace quarl_agent {

// Reads an HTML body as the text a person sees, as it streams: tags are
// dropped (a block's tags, such as <p>, <div>, <br> and <li>, end a line; a
// table cell's is a space; an inline one, such as <b> or <span>, is nothing,
// so that "41<b>11</b>" reads "4111"); the values of attributes (a form's
// prefilled value, a link) stay, on lines of their own, and so does the text
// of scripts and styles; character
// references are decoded: the named ones that text uses, decimal and hex
// ones, a no-break or other wide space as a plain space and the invisible
// ones (soft hyphen, zero-width space and joiners) as nothing. A '&' that
// starts no reference, and a '<' that starts no tag, are text.
class HtmlTextDecoder : public ByteSink {
  public:
    static constexpr size_t kMaxReference = 32;  // "&...;" longer than this is text
    static constexpr size_t kMaxTagName = 16;    // longer names are kept only in part

    explicit HtmlTextDecoder(ByteSink& next);
    ~HtmlTextDecoder() override;
    HtmlTextDecoder(const HtmlTextDecoder&) = delete;
    HtmlTextDecoder& operator=(const HtmlTextDecoder&) = delete;

    void write(const uint8_t* data, size_t size) override;
    void finish() override;

    // The code point of a reference's name ("amp", "#45", "#x2D"), or -1.
    static int32_t referenceValue(const std::string& name);

  private:
    enum class State { kText, kTagOpen, kTagName, kInTag, kAfterEquals, kQuoted, kUnquoted };
    static constexpr size_t kBufferBytes = 4096;

    void text(uint8_t c);
    void tagOpen(uint8_t c);
    void inTag(uint8_t c);
    void reference(uint8_t c);
    void endTagName();
    void endReference(bool semicolon);
    void put(uint8_t c);
    void putBytes(const uint8_t* data, size_t size);
    void putCodePoint(uint32_t cp);
    void flush();

    ByteSink& next_;
    State state_ = State::kText;
    uint8_t quote_ = 0;         // the quote of the attribute value being read
    bool inReference_ = false;  // reference_ holds "&..." being read
    std::string reference_;
    std::string tagName_;
    uint8_t buffer_[kBufferBytes];
    size_t used_ = 0;
};

}  // namespace quarl_agent
