#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/decode/PdfCMap.h"

namespace quarl_agent {

// The text that a page's content stream shows, in the order it shows it:
// the strings of the text operators Tj, TJ, ' and " in the font that Tf
// chose, through the font's ToUnicode map where it has one (else one byte a
// character in windows-1252, for a simple font). A line move (T*, ', ", a
// Td or TD down, a Tm to another line) and the end of a text object (ET)
// break the line; a move along it, or a wide gap in a TJ array, is a space.
class PdfContentText {
  public:
    // What the extractor knows of a font.
    struct Font {
        const PdfCMap* toUnicode = nullptr;  // borrowed; nullptr for none
        bool twoByte = false;                // codes of two bytes (Identity-H and the like)
    };
    // The font of a resource name, or nullptr when the page has none of
    // that name.
    using FontLookup = std::function<const Font*(const std::string& name)>;

    // A TJ gap wider than this (thousandths of a text space unit) is a space.
    static constexpr double kSpaceGap = 200;

    PdfContentText(FontLookup fonts, std::string& out) : fonts_(std::move(fonts)), out_(out) {}

    // Reads one decoded content stream (the streams of a page in turn).
    void read(std::string_view content);
    // Whether a string was shown in a font whose codes have no text (two
    // bytes a code and no ToUnicode map).
    bool missedText() const { return missedText_; }

  private:
    void show(const std::string& codes);
    void separate(char c);

    FontLookup fonts_;
    std::string& out_;
    const Font* font_ = nullptr;
    bool haveLineY_ = false;
    double lineY_ = 0;
    bool missedText_ = false;
};

}  // namespace quarl_agent
