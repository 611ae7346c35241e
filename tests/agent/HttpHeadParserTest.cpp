// The head of HTTP-DATA content: request line, channel headers, the empty
// line that follows them only when Content-Type was among them, and the
// upload stream's own headers.
#include <gtest/gtest.h>

#include <string>

#include "agent/engine/HttpHeadParser.h"

namespace {

using quarl_agent::HttpHeadParser;

struct Parsed {
    HttpHeadParser parser;
    std::string body;
};

// Parses `content` fed in chunks of `chunk` bytes; body = prefix + rest.
void parse(Parsed& p, const std::string& content, size_t chunk) {
    const auto* data = reinterpret_cast<const uint8_t*>(content.data());
    for (size_t at = 0; at < content.size();) {
        const size_t n = std::min(chunk, content.size() - at);
        if (!p.parser.done()) {
            const size_t used = p.parser.feed(data + at, n);
            if (p.parser.done()) {
                p.body = p.parser.bodyPrefix();
                p.body.append(content, at + used, n - used);
            }
        } else {
            p.body.append(content, at, n);
        }
        at += n;
    }
    if (!p.parser.done()) {
        p.parser.finish();
        p.body = p.parser.bodyPrefix();
    }
}

TEST(HttpHeadParserTest, SplitsEachLayoutIntoHeadAndBody) {
    struct Case {
        const char* name;
        std::string content;
        std::string method;
        std::string path;
        std::vector<HttpHeadParser::Header> headers;
        std::string body;
    } cases[] = {
        {"GET without body",
         "GET /path?q=1 HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n",
         "GET",
         "/path?q=1",
         {{"Host", "h"}, {"Accept", "*/*"}},
         ""},
        {"channel Content-Type, empty line",
         "POST /f HTTP/1.1\r\nHost: h\r\ncontent-type: "
         "application/x-www-form-urlencoded\r\n\r\na=1&b=2",
         "POST",
         "/f",
         {{"Host", "h"}, {"content-type", "application/x-www-form-urlencoded"}},
         "a=1&b=2"},
        {"stream headers after the channel's",
         "POST /f HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 7\r\n\r\na=1&b=2",
         "POST",
         "/f",
         {{"Host", "h"},
          {"Content-Type", "application/x-www-form-urlencoded"},
          {"Content-Length", "7"}},
         "a=1&b=2"},
        {"stream headers after the empty line",
         "POST /f HTTP/1.1\r\nHost: h\r\nContent-Type: text/plain\r\n\r\n"
         "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
         "POST",
         "/f",
         {{"Host", "h"},
          {"Content-Type", "text/plain"},
          {"Content-Type", "application/json"},
          {"Content-Length", "2"}},
         "{}"},
        {"body right after the headers",
         "POST /f HTTP/1.1\r\nHost: h\r\n{\"a\":1}\r\nmore",
         "POST",
         "/f",
         {{"Host", "h"}},
         "{\"a\":1}\r\nmore"},
        {"body that starts like a header name",
         "POST /f HTTP/1.1\r\nContent-Type: text/plain\r\n\r\nCont: x",
         "POST",
         "/f",
         {{"Content-Type", "text/plain"}},
         "Cont: x"},
        {"not a request",
         "4111 1111 1111 1111\nsecond line",
         "",
         "",
         {},
         "4111 1111 1111 1111\nsecond line"},
        {"bare line feeds", "PUT /x HTTP/1.1\nA: 1\n\nbody", "PUT", "/x", {{"A", "1"}}, "body"},
    };
    for (const Case& c : cases) {
        for (size_t chunk : {size_t{1}, size_t{5}, c.content.size() + 1}) {
            Parsed p;
            parse(p, c.content, chunk);
            EXPECT_EQ(p.parser.isRequest(), !c.method.empty()) << c.name;
            EXPECT_EQ(p.parser.method(), c.method) << c.name;
            EXPECT_EQ(p.parser.path(), c.path) << c.name;
            EXPECT_EQ(p.parser.headers(), c.headers) << c.name << " chunk " << chunk;
            EXPECT_EQ(p.body, c.body) << c.name << " chunk " << chunk;
        }
    }
}

TEST(HttpHeadParserTest, LastHeaderOfANameWinsWithoutRegardToCase) {
    Parsed p;
    parse(
        p,
        "POST / HTTP/1.1\r\nContent-Type: text/plain\r\n\r\nCONTENT-TYPE: application/json\r\n\r\n",
        3);
    EXPECT_EQ(p.parser.header("content-type"), "application/json");
    EXPECT_EQ(p.parser.header("Host"), "");
}

TEST(HttpHeadParserTest, EndsAnOverlongHeadAndKeepsTheRestAsBody) {
    const std::string content =
        "POST / HTTP/1.1\r\nX: " + std::string(HttpHeadParser::kMaxHeadBytes, 'a') + "\r\n\r\nbody";
    Parsed p;
    parse(p, content, 4096);
    EXPECT_TRUE(p.parser.truncated());
    // The line that reached the cap is not a header: it and all after it are body.
    EXPECT_EQ(p.body, content.substr(std::string("POST / HTTP/1.1\r\n").size()));
    EXPECT_TRUE(p.parser.headers().empty());
}

}  // namespace
