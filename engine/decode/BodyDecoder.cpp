#include "engine/decode/BodyDecoder.h"

#include <string>

#include "engine/decode/EmbeddedBase64Decoder.h"
#include "engine/decode/FormDecoder.h"
#include "engine/decode/HtmlTextDecoder.h"
#include "engine/decode/InflateDecoder.h"
#include "engine/decode/JsonDecoder.h"
#include "engine/decode/MediaType.h"
#include "engine/decode/MultipartDecoder.h"
#include "engine/decode/PdfReader.h"
#include "engine/decode/TranscodeDecoder.h"
#include "engine/detect/TextClass.h"
#include "engine/policy/Redactor.h"

namespace quarl_agent {

namespace {

std::string_view trim(std::string_view s) {
    return TextClass::trimmed(s);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return TextClass::equalsIgnoringCase(a, b);
}

// The stage that turns the content's text into UTF-8 before it is decoded
// by type: the one its charset names, or, for a body read as it is, a look
// at its opening bytes for UTF-16; nullptr for UTF-8 and ASCII.
std::unique_ptr<ByteSink> transcoderFor(const MediaType& type, bool decodedByType, ByteSink& next,
                                        DecodeBudget& budget) {
    TranscodeDecoder::Source source = TranscodeDecoder::Source::kSniffUtf16;
    const std::string& charset = type.charset();
    if (!charset.empty() && !TranscodeDecoder::sourceOfCharset(charset, source)) {
        if (!equalsIgnoringCase(charset, "utf-8") && !equalsIgnoringCase(charset, "us-ascii")) {
            budget.note("charset " + Redactor::label(charset) +
                        ": not decodable, scanned as it is");
        }
        return nullptr;
    }
    if (charset.empty() && decodedByType) {
        return nullptr;  // forms, JSON, multipart, HTML and PDF are not sniffed
    }
    return std::make_unique<TranscodeDecoder>(source, next);
}

}  // namespace

BodyDecoder::BodyDecoder(std::string_view contentType, std::string_view contentEncoding,
                         ByteSink& out, DecodeBudget& budget, int depth)
    : first_(&out) {
    // The encodings, as listed (the first applied first).
    std::vector<std::string_view> encodings;
    while (!contentEncoding.empty()) {
        const size_t comma = contentEncoding.find(',');
        const std::string_view e = trim(contentEncoding.substr(0, comma));
        if (!e.empty() && !equalsIgnoringCase(e, "identity")) {
            encodings.push_back(e);
        }
        contentEncoding = comma == std::string_view::npos ? std::string_view()
                                                          : contentEncoding.substr(comma + 1);
    }
    // Innermost stage first: the content decoder, at the deepest level.
    int level = depth + static_cast<int>(encodings.size());
    const MediaType type = MediaType::parse(contentType);
    if ((type.isForm() || type.isJson() || type.isMultipart() || type.isPdf() || type.isHtml()) &&
        budget.nestingAllowed(level)) {
        addContentDecoder(type, budget, level);
    }
    if (auto transcoder = transcoderFor(type, !stages_.empty(), *first_, budget)) {
        stages_.push_back(std::move(transcoder));
        first_ = stages_.back().get();
    }
    for (std::string_view e : encodings) {
        --level;
        InflateDecoder::Format format;
        if (equalsIgnoringCase(e, "gzip") || equalsIgnoringCase(e, "x-gzip")) {
            format = InflateDecoder::Format::kGzip;
        } else if (equalsIgnoringCase(e, "deflate")) {
            format = InflateDecoder::Format::kDeflate;
        } else {
            budget.note("content-encoding " + Redactor::label(e) + ": not decodable, scanned raw");
            // What lies beneath an unknown encoding cannot be reached: from
            // here in, the bytes are scanned as they are.
            stages_.clear();
            first_ = &out;
            continue;
        }
        if (!budget.nestingAllowed(level)) {
            stages_.clear();
            first_ = &out;
            continue;
        }
        stages_.push_back(std::make_unique<InflateDecoder>(format, *first_, budget));
        first_ = stages_.back().get();
    }
}

void BodyDecoder::addContentDecoder(const MediaType& type, DecodeBudget& budget, int level) {
    if (type.isForm() || type.isJson()) {
        // Their strings and fields may carry files as base64.
        stages_.push_back(std::make_unique<EmbeddedBase64Decoder>(*first_, budget, level));
        first_ = stages_.back().get();
    }
    if (type.isPdf()) {
        stages_.push_back(std::make_unique<PdfReader>(*first_, budget, level));
    } else if (type.isHtml()) {
        stages_.push_back(std::make_unique<HtmlTextDecoder>(*first_));
    } else if (type.isForm()) {
        stages_.push_back(std::make_unique<FormDecoder>(*first_, FormDecoder::Mode::kForm));
    } else if (type.isJson()) {
        stages_.push_back(std::make_unique<JsonDecoder>(*first_, budget, level));
    } else if (!type.boundary().empty()) {
        stages_.push_back(
            std::make_unique<MultipartDecoder>(type.boundary(), *first_, budget, level));
    } else {
        budget.note("multipart: no boundary, scanned raw");
    }
    if (!stages_.empty()) {
        first_ = stages_.back().get();
    }
}

BodyDecoder::~BodyDecoder() {
    // Outer stages write into inner ones: destroy from the outside in.
    while (!stages_.empty()) {
        stages_.pop_back();
    }
}

}  // namespace quarl_agent
