#include "engine/decode/ContentReaders.h"

#include "engine/decode/ArchiveReader.h"
#include "engine/decode/FormDecoder.h"
#include "engine/decode/JsonDecoder.h"
#include "engine/decode/MultipartDecoder.h"
#include "engine/decode/XmlTextReader.h"

namespace quarl_agent {

std::unique_ptr<ByteSink> ContentReaders::make(ContentKind kind, const MediaType& type,
                                               const std::string& path, ContentOrigin origin,
                                               ByteSink& out, DecodeBudget& budget, int depth,
                                               VectorPath vectorPath) {
    if (type.isMultipart() && type.boundary().empty() && kind == ContentKind::kRaw) {
        budget.note("multipart: no boundary, scanned raw");
    }
    switch (kind) {
        case ContentKind::kRaw:
        case ContentKind::kPdf:
        case ContentKind::kUtf16:
        case ContentKind::kHtml:
            return nullptr;
        default:
            break;
    }
    if (!budget.nestingAllowed(depth)) {
        return nullptr;
    }
    switch (kind) {
        case ContentKind::kForm:
            return std::make_unique<FormDecoder>(out, FormDecoder::Mode::kForm);
        case ContentKind::kJson:
            return std::make_unique<JsonDecoder>(out, budget, depth, vectorPath);
        case ContentKind::kMultipart:
            return std::make_unique<MultipartDecoder>(type.boundary(), out, budget, depth,
                                                      vectorPath);
        case ContentKind::kZip:
        case ContentKind::kTar:
        case ContentKind::kSevenZip:
        case ContentKind::kGzip:
        case ContentKind::kBzip2:
        case ContentKind::kXz:
            return std::make_unique<ArchiveReader>(kind, path, out, budget, depth);
        case ContentKind::kXml:
            // An XML body's attributes may carry its data; a document
            // part's carry only its markup's settings.
            return std::make_unique<XmlTextReader>(path, out, budget,
                                                   origin == ContentOrigin::kArchiveEntry
                                                       ? XmlTextReader::Attributes::kSkip
                                                       : XmlTextReader::Attributes::kRead);
        default:
            return nullptr;
    }
}

}  // namespace quarl_agent
