#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarl_agent {

// The head of an HTTP-DATA content file as the browser component writes it:
//
//   METHOD SP PATH SP "HTTP/1.1" CR LF
//   Name ": " value CR LF             one line per request header
//   CR LF                             only if a Content-Type header was among them
//   upload stream bytes               the body; the stream may open with its
//                                     own header lines and empty line
//
// Parsed as it streams, a byte at a time, holding at most one line. The head
// ends at the empty line (then any "Content-..." lines that open the upload
// stream and their empty line are taken as headers too), or at the first
// line that is no header line, which then begins the body. A first line
// that is no request line makes the whole input a body. A head longer than
// kMaxHeadBytes ends there, the rest being body.
class HttpHeadParser {
  public:
    static constexpr size_t kMaxHeadBytes = 64 * 1024;
    using Header = std::pair<std::string, std::string>;

    // Takes bytes of the content; returns how many of them belong to the
    // head. Once done(), the remaining bytes are body, after bodyPrefix().
    size_t feed(const uint8_t* data, size_t size);
    // The end of the content: a last line without a line break is settled.
    void finish();

    bool done() const { return state_ == State::kDone; }
    bool isRequest() const { return isRequest_; }
    bool truncated() const { return truncated_; }
    const std::string& method() const { return method_; }
    const std::string& path() const { return path_; }
    const std::vector<Header>& headers() const { return headers_; }
    // The last value of a header, by name without regard to case; empty if absent.
    std::string_view header(std::string_view name) const;
    // Bytes the parser held that turned out to be the start of the body.
    const std::string& bodyPrefix() const { return bodyPrefix_; }

    // Whether `line` (without its line break) is "name: value" with a token name.
    static bool splitHeaderLine(std::string_view line, std::string_view& name,
                                std::string_view& value);

  private:
    enum class State { kRequestLine, kHeaders, kBodyStart, kStreamHeaders, kDone };

    void onLine();
    void endWithLineAsBody();
    bool parseRequestLine(std::string_view line);

    State state_ = State::kRequestLine;
    std::string line_;  // the current line, with its line break once complete
    size_t headBytes_ = 0;
    bool isRequest_ = false;
    bool truncated_ = false;
    std::string method_;
    std::string path_;
    std::vector<Header> headers_;
    std::string bodyPrefix_;
};

}  // namespace quarl_agent
