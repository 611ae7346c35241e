#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/decode/MediaType.h"

namespace quarl_agent {

// What a body, a part or an archive entry holds, as far as choosing its
// reader goes.
enum class ContentKind {
    kRaw,        // scanned as it is
    kForm,       // application/x-www-form-urlencoded
    kJson,       // JSON
    kMultipart,  // multipart/*, with a boundary
    kZip,        // zip and what is built on it (Office Open XML, OpenDocument, jar)
    kTar,        // ustar and GNU tar
    kSevenZip,   // 7z
    kGzip,       // a gzip stream (file.csv.gz, .tar.gz)
    kBzip2,      // a bzip2 stream
    kXz,         // an xz stream
    kXml,        // XML: the text a person sees (Office and OpenDocument parts)
    kPdf,        // PDF
    kUtf16,      // UTF-16 text, by its byte order mark
    kHtml,       // HTML
};

std::string_view contentKindName(ContentKind kind);

// Where a stream lies: a body or a part of one, or an archive's entry (an
// XML entry is then a document's part, whose markup is not what a person
// reads).
enum class ContentOrigin { kBody, kArchiveEntry };

// Picks the kind of a stream from its first bytes, with its Content-Type and
// its file name (or an archive entry's name) as hints only: magic bytes
// decide whenever they say anything, so a part that claims text/plain but
// starts as a zip is read as a zip, and a name never makes bytes that are
// plainly something else into a document. The one exception is a multipart
// type with a boundary, which its readers follow whatever the preamble holds.
class ContentSniffer {
  public:
    // Bytes of a stream's start that decide (tar's magic lies at 257).
    static constexpr size_t kSniffBytes = 512;

    // `head` is the stream's first min(kSniffBytes, size) bytes.
    static ContentKind sniff(std::string_view head, const MediaType& type,
                             std::string_view fileName);
    // What the Content-Type alone says (kRaw when it says nothing the
    // engine reads): also the reader of UTF-16 text once it is transcoded.
    static ContentKind byType(const MediaType& type);

  private:
    static ContentKind byMagic(std::string_view head);
    static ContentKind byName(std::string_view fileName, std::string_view head);
};

}  // namespace quarl_agent
