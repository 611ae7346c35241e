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
//
// Example, a GET of /path?q=1 with two headers and no body:
//   "GET /path?q=1 HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n"
//
// Where the upload stream's own header lines can be: a channel that carries
// the body's type has it as its own Content-Type header, and its stream holds
// the body alone. When the browser keeps the body's headers inside the upload
// stream instead, the channel has no Content-Type, so no empty line is
// written, and the stream's bytes (its header lines, its empty line, its
// body) follow the channel's header lines directly. After the channel's
// empty line there is only body.
//
// Reading rule (HttpDataHeadReader reads it; parse goes through it):
// - The first line is the request line exactly as above: a token, one space,
//   a path of at least one byte and no control byte, one space, "HTTP/1.1",
//   CR LF. When it is not, the bytes are no head: parse fails, naming the
//   offset of the byte where that shows, and the reader takes every byte as
//   body (so the agent still scans them all).
// - Then header lines are read while each is exactly NAME ": " VALUE CR LF,
//   NAME a token and VALUE any bytes but CR and LF. A line CR LF (the empty
//   line) ends the head and is consumed with it. Any other line ends the head
//   before it: from its first byte on everything is body.
// - Nothing after the empty line is head: the channel's empty line and the
//   stream's own (when the channel had no Content-Type) both end it.
// - The format has no marker between the channel's lines and the stream's:
//   the stream's header lines are read as headers, and so is a body that
//   itself starts with a well-formed header line after a channel without
//   Content-Type.
// - A header looked up by name is its first line, compared without regard to
//   ASCII letter case.
// - A reader may limit the head's size (the agent's to 64 KiB): the line that
//   reaches the limit and everything after it are body.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quarl_dlp {

class HttpDataHeadReader;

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

    // Why the bytes are no head, and the offset of the byte where that shows.
    struct Error {
        size_t offset = 0;
        std::string reason;
        // "error at offset N: reason"
        std::string text() const;
    };

    // Reads the first `size` bytes of an unmasked HTTP-DATA content (the
    // whole content or any prefix of it), strictly: a malformed or incomplete
    // request line gives nothing and fills `error` (when given). Header lines
    // never fail: the first line that is not a header line is where the body
    // starts. The whole prefix is read, whatever its size.
    static std::optional<HttpDataHead> parse(const uint8_t* data, size_t size,
                                             Error* error = nullptr);
    static std::optional<HttpDataHead> parse(const std::string& bytes, Error* error = nullptr) {
        return parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), error);
    }

    HttpDataHead() = default;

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
    // From parse: true when bytes after the given ones could still belong to
    // the head: the bytes end inside a line that would be a header line (or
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
    friend class HttpDataHeadReader;

    std::string method_;
    std::string path_;
    std::string protocol_;
    std::vector<Header> headers_;
    size_t bodyOffset_ = 0;
    bool hasEmptyLine_ = false;
    bool headMayContinue_ = false;
};

}  // namespace quarl_dlp
