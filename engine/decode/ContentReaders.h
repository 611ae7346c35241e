#pragma once

#include <memory>
#include <string>

#include "engine/decode/ByteSink.h"
#include "engine/decode/ContentSniffer.h"
#include "engine/decode/DecodeBudget.h"
#include "engine/decode/MediaType.h"
#include "engine/decode/SeekableSource.h"
#include "engine/detect/CpuFeatures.h"

namespace quarl_agent {

// The one place that picks a reader by kind: every body, part and archive
// entry is sniffed (ContentSniffer) and read by what this makes of its
// kind. A reader writes the text it decodes to `out`.
//
//   form, json              FormDecoder, JsonDecoder, with the base64 files
//                             their values carry read as bodies of their own
//                             (EmbeddedBase64Decoder)
//   multipart               MultipartDecoder
//   zip, tar, 7z,           ArchiveReader (libarchive): every entry read
//   gzip, bzip2, xz           by its own kind, in turn
//   xml                     XmlTextReader (expat): the text a person sees,
//                             and an XML body's attribute values
//   pdf                     PdfReader: page text and the information
//   html                    HtmlTextDecoder: text without tags, references
//                             decoded
//   utf16                   TranscodeDecoder to UTF-8 and nothing more; a
//                             charset the Content-Type names is transcoded
//                             before any reader
//   raw                     none: the bytes are scanned as they are
class ContentReaders {
  public:
    // The reader of a stream of `kind` at nesting `depth`, or null when its
    // bytes go to `out` unchanged (raw, or past the nesting cap). `path` is
    // the stream's container path ("" for the request body, a part's file
    // name, "report.zip/q3.xlsx"); `type` its Content-Type, if any;
    // `vectorPath` that of the readers that have one; `range` where the
    // stream also lies in a seekable source: a zip read from there, when
    // nothing is transcoded first, is read through its central directory.
    static std::unique_ptr<ByteSink> make(ContentKind kind, const MediaType& type,
                                          const std::string& path, ContentOrigin origin,
                                          ByteSink& out, DecodeBudget& budget, int depth,
                                          VectorPath vectorPath = CpuFeatures::bestVectorPath(),
                                          SourceRange range = {});
};

}  // namespace quarl_agent
