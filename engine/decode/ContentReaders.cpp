#include "engine/decode/ContentReaders.h"

#include <vector>

#include "engine/decode/ArchiveReader.h"
#include "engine/decode/EmbeddedBase64Decoder.h"
#include "engine/decode/FormDecoder.h"
#include "engine/decode/HtmlTextDecoder.h"
#include "engine/decode/JsonDecoder.h"
#include "engine/decode/MultipartDecoder.h"
#include "engine/decode/PdfReader.h"
#include "engine/decode/TranscodeDecoder.h"
#include "engine/decode/XmlTextReader.h"
#include "engine/detect/TextClass.h"
#include "engine/policy/Redactor.h"

namespace quarl_agent {

namespace {

// Stages that read as one: writes go to the last one added, which writes
// into the one before, and so on to the reader's output. Destroyed from the
// outside in, as each writes into the next.
class ReaderChain : public ByteSink {
  public:
    // Adds the stage that writes into next(), which it takes as its output.
    template <typename Make>
    void add(Make make) {
        stages_.push_back(make(next()));
    }
    void setOutput(ByteSink& out) { out_ = &out; }
    ByteSink& next() { return stages_.empty() ? *out_ : *stages_.back(); }
    bool empty() const { return stages_.empty(); }

    ~ReaderChain() override {
        while (!stages_.empty()) {
            stages_.pop_back();
        }
    }
    void write(const uint8_t* data, size_t size) override { stages_.back()->write(data, size); }
    void finish() override { stages_.back()->finish(); }

  private:
    ByteSink* out_ = nullptr;
    std::vector<std::unique_ptr<ByteSink>> stages_;  // the first writes to out_
};

// The reader of what `kind` is, writing into `chain.next()`; none for raw.
void addReader(ReaderChain& chain, ContentKind kind, const MediaType& type, const std::string& path,
               ContentOrigin origin, DecodeBudget& budget, int depth, VectorPath vectorPath,
               SourceRange range) {
    switch (kind) {
        case ContentKind::kForm:
        case ContentKind::kJson:
            // Their fields and strings may carry files as base64, read as
            // bodies of their own.
            chain.add([&](ByteSink& next) {
                return std::make_unique<EmbeddedBase64Decoder>(next, budget, depth);
            });
            if (kind == ContentKind::kForm) {
                chain.add([](ByteSink& next) {
                    return std::make_unique<FormDecoder>(next, FormDecoder::Mode::kForm);
                });
            } else {
                chain.add([&](ByteSink& next) {
                    return std::make_unique<JsonDecoder>(next, budget, depth, vectorPath);
                });
            }
            return;
        case ContentKind::kMultipart:
            chain.add([&](ByteSink& next) {
                return std::make_unique<MultipartDecoder>(type.boundary(), next, budget, depth,
                                                          vectorPath, range);
            });
            return;
        case ContentKind::kZip:
        case ContentKind::kTar:
        case ContentKind::kSevenZip:
        case ContentKind::kGzip:
        case ContentKind::kBzip2:
        case ContentKind::kXz:
            chain.add([&](ByteSink& next) {
                return std::make_unique<ArchiveReader>(kind, path, next, budget, depth, range);
            });
            return;
        case ContentKind::kXml:
            // An XML body's attributes may carry its data; a document
            // part's carry only its markup's settings.
            chain.add([&](ByteSink& next) {
                return std::make_unique<XmlTextReader>(path, next, budget,
                                                       origin == ContentOrigin::kArchiveEntry
                                                           ? XmlTextReader::Attributes::kSkip
                                                           : XmlTextReader::Attributes::kRead);
            });
            return;
        case ContentKind::kPdf:
            chain.add(
                [&](ByteSink& next) { return std::make_unique<PdfReader>(next, budget, depth); });
            return;
        case ContentKind::kHtml:
            chain.add([](ByteSink& next) { return std::make_unique<HtmlTextDecoder>(next); });
            return;
        default:
            return;  // raw, and UTF-16 text (its transcoding is all it needs)
    }
}

// The transcoding to UTF-8 that the stream needs before its reader: the
// one its charset names, UTF-16 that the sniffer found, or none (false).
bool transcodingOf(ContentKind kind, const MediaType& type, DecodeBudget& budget,
                   TranscodeDecoder::Source& source) {
    const std::string& charset = type.charset();
    if (!charset.empty()) {
        if (TranscodeDecoder::sourceOfCharset(charset, source)) {
            return true;
        }
        if (!TextClass::equalsIgnoringCase(charset, "utf-8") &&
            !TextClass::equalsIgnoringCase(charset, "us-ascii")) {
            budget.note("charset " + Redactor::label(charset) +
                        ": not decodable, scanned as it is");
        }
    }
    if (kind == ContentKind::kUtf16) {
        source = TranscodeDecoder::Source::kSniffUtf16;
        return true;
    }
    return false;
}

}  // namespace

std::unique_ptr<ByteSink> ContentReaders::make(ContentKind kind, const MediaType& type,
                                               const std::string& path, ContentOrigin origin,
                                               ByteSink& out, DecodeBudget& budget, int depth,
                                               VectorPath vectorPath, SourceRange range) {
    if (type.isMultipart() && type.boundary().empty() && kind == ContentKind::kRaw) {
        budget.note("multipart: no boundary, scanned raw");
    }
    auto chain = std::make_unique<ReaderChain>();
    chain->setOutput(out);
    // UTF-16 is how the text is written, not what it is: once transcoded it
    // is read as its Content-Type says (UTF-16 JSON as JSON).
    const ContentKind reader = kind == ContentKind::kUtf16 ? ContentSniffer::byType(type) : kind;
    TranscodeDecoder::Source source = TranscodeDecoder::Source::kSniffUtf16;
    const bool transcoded = transcodingOf(kind, type, budget, source);
    if (reader != ContentKind::kRaw && reader != ContentKind::kUtf16 &&
        budget.nestingAllowed(depth)) {
        // Transcoded bytes lie nowhere in the source.
        addReader(*chain, reader, type, path, origin, budget, depth, vectorPath,
                  transcoded ? SourceRange() : range);
    }
    if (transcoded) {
        chain->add(
            [source](ByteSink& next) { return std::make_unique<TranscodeDecoder>(source, next); });
    }
    if (chain->empty()) {
        return nullptr;
    }
    return chain;
}

}  // namespace quarl_agent
