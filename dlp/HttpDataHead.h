#pragma once

// The head of an HTTP-DATA content item: the captured request as the browser
// component writes it into the content file, after unmasking. 8-bit bytes, one
// part after the other, no length fields and no terminator:
//
//   offset 0     METHOD         the request method, a token (e.g. "POST"; "GET"
//                               when the browser could not give one)
//   m            20             one space
//   m+1          PATH           the URI path as the browser gives it, up to the
//                               last space of the line ("/" by default)
//   p            20             one space
//   p+1          48 54 54 50 2F 31 2E 31   "HTTP/1.1", always these 8 bytes
//   p+9          0D 0A          CR LF: the request line ends
//   then, per request header of the channel, in the channel's order:
//                NAME 3A 20 VALUE 0D 0A    "Name: value" CR LF
//   then         0D 0A          an empty line, written only when one of the
//                               channel's header names is Content-Type (any
//                               letter case)
//   then         BODY           the upload stream from its start, or nothing.
//                               When the browser kept the body's own headers
//                               inside the upload stream (no Content-Type on
//                               the channel, so no empty line above), the
//                               stream itself starts with its header lines and
//                               its empty line.
//
// Example, a GET of /path?q=1 with two headers and no body:
//   "GET /path?q=1 HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n"
//
// Reading rule: after the request line, header lines are read while they are
// well-formed (a token, ":", one space, a value without CR or LF, CR LF); one
// empty line is consumed if present; the body starts at the first byte that
// is not part of such a line. So the upload stream's own header lines count as
// headers when they directly follow the channel's ones, and the body is then
// the stream's payload. The format has no marker between the two, so a body
// that itself starts with a well-formed header line, after a channel without
// Content-Type, is read as headers too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarl_dlp {

// The parsed head of an HTTP-DATA content: request line, headers and where the
// body starts. A plain value; parse may be called from any thread.
class HttpDataHead {
  public:
    struct Header {
        std::string name;   // as written, letter case kept
        std::string value;  // everything after ": " up to CR LF
        bool operator==(const Header& other) const {
            return name == other.name && value == other.value;
        }
    };

    // Why parsing failed, and the offset of the byte where it did.
    struct Error {
        size_t offset = 0;
        std::string reason;
        // "error at offset N: reason"
        std::string text() const;
    };

    // Parses the first `size` bytes of an unmasked HTTP-DATA content (the
    // whole content or any prefix of it). A malformed or incomplete request
    // line gives nothing and fills `error` (when given). Header lines never
    // fail: the first line that is not well-formed is where the body starts.
    static std::optional<HttpDataHead> parse(const uint8_t* data, size_t size,
                                             Error* error = nullptr);
    static std::optional<HttpDataHead> parse(const std::string& bytes, Error* error = nullptr) {
        return parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error);
    }

    const std::string& method() const { return method_; }
    const std::string& path() const { return path_; }
    const std::string& protocol() const { return protocol_; }
    // Every header line read, in order, the upload stream's own ones included.
    const std::vector<Header>& headers() const { return headers_; }
    // Offset of the first body byte; equal to the size given when the bytes
    // hold no body.
    size_t bodyOffset() const { return bodyOffset_; }
    // Whether an empty line ended the header lines.
    bool hasEmptyLine() const { return hasEmptyLine_; }
    // True when bytes after the given ones could still belong to the head:
    // the bytes end inside a line that would be a well-formed header line (or
    // the empty line) if it went on, or right after a complete line with no
    // empty line yet. A caller that passed a prefix of the content must then
    // give more bytes, if there are any, to know where the body starts.
    bool headMayContinue() const { return headMayContinue_; }

    // The value of the first header with this name, compared without regard
    // to ASCII letter case; nothing when there is none.
    std::optional<std::string> header(const std::string& name) const;
    // header("Content-Type").
    std::optional<std::string> contentType() const { return header("Content-Type"); }

    // The token characters of header names and methods: letters, digits and
    // !#$%&'*+-.^_`|~.
    static bool isTokenByte(uint8_t byte);

  private:
    HttpDataHead() = default;
    // Reads the header lines and the empty line from `offset`.
    void readHeaders(const uint8_t* data, size_t size, size_t offset);

    std::string method_;
    std::string path_;
    std::string protocol_;
    std::vector<Header> headers_;
    size_t bodyOffset_ = 0;
    bool hasEmptyLine_ = false;
    bool headMayContinue_ = false;
};

}  // namespace quarl_dlp
