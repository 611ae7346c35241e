#include "engine/decode/ContentSniffer.h"

#include "engine/decode/TextEncoding.h"

#include "engine/detect/TextClass.h"

namespace quarl_agent {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool endsWithIgnoringCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() &&
           TextClass::equalsIgnoringCase(s.substr(s.size() - suffix.size()), suffix);
}

// The first byte that is not blank, or the end.
std::string_view skipBlanks(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) {
        ++i;
    }
    return s.substr(i);
}

// A tar header's checksum field holds octal digits: a cheap test that
// the "ustar" at 257 is a header and not text that happens to hold it.
bool tarChecksumLooksOctal(std::string_view head) {
    if (head.size() < 156) {
        return false;
    }
    std::string_view field = head.substr(148, 8);
    bool digit = false;
    for (char c : field) {
        if (c >= '0' && c <= '7') {
            digit = true;
        } else if (c != ' ' && c != '\0') {
            return false;
        }
    }
    return digit;
}

}  // namespace

std::string_view contentKindName(ContentKind kind) {
    switch (kind) {
        case ContentKind::kRaw:
            return "raw";
        case ContentKind::kForm:
            return "form";
        case ContentKind::kJson:
            return "json";
        case ContentKind::kMultipart:
            return "multipart";
        case ContentKind::kZip:
            return "zip";
        case ContentKind::kTar:
            return "tar";
        case ContentKind::kSevenZip:
            return "7z";
        case ContentKind::kGzip:
            return "gzip";
        case ContentKind::kBzip2:
            return "bzip2";
        case ContentKind::kXz:
            return "xz";
        case ContentKind::kXml:
            return "xml";
        case ContentKind::kPdf:
            return "pdf";
        case ContentKind::kUtf16:
            return "utf16";
        case ContentKind::kHtml:
            return "html";
    }
    return "raw";
}

ContentKind ContentSniffer::sniff(std::string_view head, const MediaType& type,
                                  std::string_view fileName) {
    // A multipart body with a boundary is multipart whatever its first
    // bytes: every reader of it skips what comes before the first boundary,
    // so magic bytes there are a preamble, and reading the body as what they
    // claim would miss every part after them.
    if (type.isMultipart() && !type.boundary().empty()) {
        return ContentKind::kMultipart;
    }
    const ContentKind magic = byMagic(head);
    if (magic != ContentKind::kRaw) {
        return magic;
    }
    const ContentKind typed = byType(type);
    if (typed != ContentKind::kRaw) {
        return typed;
    }
    return byName(fileName, head);
}

ContentKind ContentSniffer::byMagic(std::string_view head) {
    if (startsWith(head, "PK\x03\x04") || startsWith(head, "PK\x05\x06") ||
        startsWith(head, "PK\x07\x08")) {
        return ContentKind::kZip;
    }
    if (startsWith(head, "\x1f\x8b")) {
        return ContentKind::kGzip;
    }
    // bzip2: the header, then the first block's magic or the end of an
    // empty stream.
    if (startsWith(head, "BZh") && head.size() >= 10 && head[3] >= '1' && head[3] <= '9' &&
        (head.substr(4, 6) == "1AY&SY" || head.substr(4, 6) == "\x17\x72\x45\x38\x50\x90")) {
        return ContentKind::kBzip2;
    }
    if (startsWith(head, std::string_view("\xfd"
                                          "7zXZ\0",
                                          6))) {
        return ContentKind::kXz;
    }
    if (startsWith(head, "7z\xbc\xaf\x27\x1c")) {
        return ContentKind::kSevenZip;
    }
    if (head.size() >= 262 && head.substr(257, 5) == "ustar" && tarChecksumLooksOctal(head)) {
        return ContentKind::kTar;
    }
    if (startsWith(head, "%PDF-")) {
        return ContentKind::kPdf;
    }
    // UTF-16 by its byte order mark, or by the zero bytes of ASCII text in
    // every other byte.
    size_t bomLength = 0;
    if (TextEncoding::detectUtf16(reinterpret_cast<const uint8_t*>(head.data()), head.size(),
                                  bomLength) != TextEncoding::Utf16::kNone) {
        return ContentKind::kUtf16;
    }
    const std::string_view text =
        skipBlanks(startsWith(head, "\xef\xbb\xbf") ? head.substr(3) : head);
    if (startsWith(text, "<?xml")) {
        return ContentKind::kXml;
    }
    return ContentKind::kRaw;
}

ContentKind ContentSniffer::byType(const MediaType& type) {
    const std::string& t = type.type();
    if (type.isForm()) {
        return ContentKind::kForm;
    }
    if (type.isJson()) {
        return ContentKind::kJson;
    }
    if (type.isMultipart()) {
        return type.boundary().empty() ? ContentKind::kRaw : ContentKind::kMultipart;
    }
    if (t == "text/html" || t == "application/xhtml+xml") {
        return ContentKind::kHtml;
    }
    return ContentKind::kRaw;
}

ContentKind ContentSniffer::byName(std::string_view fileName, std::string_view head) {
    // An XML part of a document without a declaration still starts with a
    // tag; any other name is no reason to read bytes as markup.
    if ((endsWithIgnoringCase(fileName, ".xml") || endsWithIgnoringCase(fileName, ".rels")) &&
        startsWith(skipBlanks(head), "<")) {
        return ContentKind::kXml;
    }
    if (endsWithIgnoringCase(fileName, ".html") || endsWithIgnoringCase(fileName, ".htm")) {
        return ContentKind::kHtml;
    }
    return ContentKind::kRaw;
}

}  // namespace quarl_agent
