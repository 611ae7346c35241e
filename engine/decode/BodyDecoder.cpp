#include "engine/decode/BodyDecoder.h"

#include <string>

#include "engine/decode/InflateDecoder.h"
#include "engine/decode/MediaType.h"
#include "engine/decode/SniffingDecoder.h"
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

}  // namespace

BodyDecoder::BodyDecoder(std::string_view contentType, std::string_view contentEncoding,
                         ByteSink& out, DecodeBudget& budget, int depth, std::string_view name,
                         VectorPath path, SourceRange range)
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
    // Innermost stage first: the content's reader, chosen by what the
    // content turns out to be, at the deepest level.
    int level = depth + static_cast<int>(encodings.size());
    // Decoded bytes lie nowhere in the source.
    const SourceRange read = encodings.empty() ? range : SourceRange();
    stages_.push_back(std::make_unique<SniffingDecoder>(MediaType::parse(contentType),
                                                        std::string(name), *first_, budget, level,
                                                        ContentOrigin::kBody, path, read));
    first_ = stages_.back().get();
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

BodyDecoder::~BodyDecoder() {
    // Outer stages write into inner ones: destroy from the outside in.
    while (!stages_.empty()) {
        stages_.pop_back();
    }
}

}  // namespace quarl_agent
