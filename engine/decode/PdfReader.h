#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/decode/ByteSink.h"
#include "engine/decode/DecodeBudget.h"
#include "engine/decode/PdfCMap.h"
#include "engine/decode/PdfContentText.h"
#include "engine/decode/PdfObject.h"

namespace quarl_agent {

// Reads a PDF document as a person sees it and writes its text, as UTF-8,
// to the next sink: the document information (title, author, subject,
// keywords, creator, producer), then each page's text in page order (see
// PdfContentText), a line break after each page.
//
// A PDF is read from its end (the cross-reference data and trailer) and
// its objects in any order, so the reader holds the whole document, up to
// kMaxDocumentBytes; a larger one is noted unreadable and passed on raw.
// The objects are found by their "N G obj" headers, whichever kind of
// cross-reference (table or stream) the file has and whether it is intact;
// objects inside object streams are read from those streams; the trailer
// is the last one with a /Root (a trailer dictionary or a cross-reference
// stream's). Streams are decoded by PdfStreamDecoder under the scan's
// budget. An encrypted document, a page in a filter the reader lacks, and
// text in a composite font with no ToUnicode map are noted unreadable; a
// document with no objects at all is passed on raw, so nothing is lost.
class PdfReader : public ByteSink {
  public:
    static constexpr size_t kMaxDocumentBytes = 32 * 1024 * 1024;
    static constexpr size_t kMaxObjects = 1u << 20;
    static constexpr size_t kMaxPages = 100000;
    static constexpr int kMaxTreeDepth = 32;

    // `out` and `budget` are borrowed; `depth` is this reader's nesting
    // depth, like the other decoders' (nothing nests inside a PDF yet).
    PdfReader(ByteSink& out, DecodeBudget& budget, int depth);
    ~PdfReader() override;
    PdfReader(const PdfReader&) = delete;
    PdfReader& operator=(const PdfReader&) = delete;

    void write(const uint8_t* data, size_t size) override;
    void finish() override;

  private:
    void read();
    void index();
    void readObjectStream(const PdfObject& stream);
    void findTrailers();
    void takeTrailer(const PdfObject& dict);
    const PdfObject* object(uint32_t number) const;
    const PdfObject* resolve(const PdfObject* o) const;
    void emitInfo();
    std::vector<const PdfObject*> pages();
    void collectPages(const PdfObject* node, int depth, std::set<const PdfObject*>& seen,
                      std::vector<const PdfObject*>& out);
    void emitPage(const PdfObject& page);
    const PdfObject* inherited(const PdfObject& page, const char* key) const;
    const PdfContentText::Font* fontOf(const PdfObject* fonts, const std::string& name);
    void emit(const std::string& text);

    ByteSink& out_;
    DecodeBudget& budget_;
    std::vector<uint8_t> document_;
    bool raw_ = false;  // past the cap: passed on as it comes
    std::map<uint32_t, std::unique_ptr<PdfObject>> objects_;
    std::vector<std::unique_ptr<std::string>>
        decoded_;                                       // object streams' bytes, which objects view
    std::vector<std::unique_ptr<PdfObject>> trailers_;  // trailer dictionaries read
    const PdfObject* root_ = nullptr;
    const PdfObject* info_ = nullptr;
    bool encrypted_ = false;
    std::map<const PdfObject*, std::unique_ptr<PdfCMap>> cmaps_;  // by ToUnicode stream
    std::set<const PdfObject*> contentsRead_;                     // content streams read
    std::map<const PdfObject*, PdfContentText::Font> fonts_;
    bool missedText_ = false;
    bool unsupportedFilter_ = false;
};

}  // namespace quarl_agent
