#pragma once

#include <string>
#include <vector>

namespace quarl_agent_test {

// Writes small PDF documents for the reader's tests and the fuzzer's seeds:
// objects in order, with a cross-reference table whose offsets are exact,
// or a cross-reference stream (PNG-predicted, as writers make them) with
// the objects in an object stream.
class PdfBuilder {
  public:
    enum class Filter { kNone, kFlate, kAsciiHex, kAscii85, kAsciiHexThenFlate, kUnknown };
    enum class Layout { kTable, kObjectStreams };

    // Adds an object ("<< ... >>", "[ ... ]", "(text)"); returns its number.
    int add(const std::string& body);
    // Adds a stream with the dictionary entries `entries` ("/Type /X ...")
    // and `data` encoded by `filter`.
    int addStream(const std::string& entries, const std::string& data, Filter filter);
    // The trailer's extra entries ("/Info 3 0 R", "/Encrypt << ... >>").
    void setTrailerEntries(const std::string& entries) { trailer_ = entries; }
    void setRoot(int number) { root_ = number; }

    std::string build(Layout layout = Layout::kTable) const;

    static std::string encode(const std::string& data, Filter filter);
    // A ToUnicode map: bfchar entries code -> text, and one bfrange
    // [low, high] -> text of low, all codes of `codeBytes` bytes.
    static std::string toUnicodeMap(size_t codeBytes,
                                    const std::vector<std::pair<unsigned, unsigned>>& chars,
                                    unsigned rangeLow, unsigned rangeHigh, unsigned rangeFirst);

  private:
    struct Object {
        std::string body;  // without "N 0 obj"
        bool stream = false;
    };
    std::string buildTable() const;
    std::string buildObjectStreams() const;

    std::vector<Object> objects_;
    std::string trailer_;
    int root_ = 1;
};

// A one-page document whose content stream shows `lines` in Helvetica,
// encoded by `filter`, with `info` as its /Title when not empty.
std::string simplePdf(const std::vector<std::string>& lines, PdfBuilder::Filter filter,
                      PdfBuilder::Layout layout = PdfBuilder::Layout::kTable,
                      const std::string& title = "");

// A one-page document that shows `digits` (0-9 only) twice, then a 'Z':
// in a subset font whose one-byte codes are not the characters (0x21 for
// '0') and in an Identity-H font (0x0300 for '0'), each with a ToUnicode map
// that has bfchar and bfrange entries; its streams encoded by `filter`.
std::string subsetFontsPdf(const std::string& digits, PdfBuilder::Filter filter,
                           PdfBuilder::Layout layout);

}  // namespace quarl_agent_test
