#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dlp/HttpDataHead.h"

namespace {

using quarl_dlp::HttpDataHead;
using Header = HttpDataHead::Header;
using Headers = std::vector<Header>;

std::string describeHeaders(const Headers& headers) {
    std::string text;
    for (const Header& h : headers) {
        text += "[" + h.name + "|" + h.value + "]";
    }
    return text;
}

TEST(HttpDataHeadTest, ReadsWellFormedHeads) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* method;
        const char* path;
        Headers headers;
        bool emptyLine;
        size_t bodyOffset;
    };
    const std::string getLine = "GET /path?q=1 HTTP/1.1\r\n";
    const std::string getHeaders = "Host: h\r\nAccept: */*\r\n";
    const std::string streamHead =
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\n";
    const Case cases[] = {
        {"get without body", getLine + getHeaders, "GET", "/path?q=1",
         Headers{{"Host", "h"}, {"Accept", "*/*"}}, false, 46},
        {"lower-case content-type brings the empty line",
         getLine + getHeaders + "content-type: text/plain\r\n\r\n", "GET", "/path?q=1",
         Headers{{"Host", "h"}, {"Accept", "*/*"}, {"content-type", "text/plain"}}, true, 74},
        {"post with a body after the empty line",
         "POST /f HTTP/1.1\r\nContent-Type: text/plain\r\n\r\nx: y\r\n\r\nrest", "POST", "/f",
         Headers{{"Content-Type", "text/plain"}}, true, 46},
        {"stream's own headers follow the channel's ones",
         "POST /form HTTP/1.1\r\nHost: h\r\n" + streamHead + "a=1&b=2", "POST", "/form",
         Headers{{"Host", "h"},
                 {"Content-Type", "application/x-www-form-urlencoded"},
                 {"Content-Length", "7"}},
         true, 100},
        {"no headers, no body", "GET / HTTP/1.1\r\n", "GET", "/", Headers{}, false, 16},
        {"no headers, body right after the request line", "PUT / HTTP/1.1\r\n{\"a\":1}", "PUT", "/",
         Headers{}, false, 16},
        {"empty value and a value with colons and spaces",
         "GET / HTTP/1.1\r\nX-Empty: \r\nX-Time: 10:20  30 \r\n", "GET", "/",
         Headers{{"X-Empty", ""}, {"X-Time", "10:20  30 "}}, false, 47},
        {"path with a space runs to the last space", "GET /a b HTTP/1.1\r\n", "GET", "/a b",
         Headers{}, false, 19},
        {"line without a space after the colon is body", "GET / HTTP/1.1\r\nA: 1\r\nB:2\r\n", "GET",
         "/", Headers{{"A", "1"}}, false, 22},
        {"name with a blank is body", "GET / HTTP/1.1\r\nBad Name: 1\r\n", "GET", "/", Headers{},
         false, 16},
        {"bare line feed ends the headers", "GET / HTTP/1.1\r\nA: 1\n", "GET", "/", Headers{},
         false, 16},
        {"carriage return inside a value ends the headers", "GET / HTTP/1.1\r\nA: 1\r2\r\n", "GET",
         "/", Headers{}, false, 16},
        {"only one empty line is consumed", "GET / HTTP/1.1\r\nA: 1\r\n\r\n\r\n", "GET", "/",
         Headers{{"A", "1"}}, true, 24},
        {"lone carriage return after the headers is body", "GET / HTTP/1.1\r\nA: 1\r\n\rX", "GET",
         "/", Headers{{"A", "1"}}, false, 22},
        {"binary body", std::string("POST / HTTP/1.1\r\n\x00\xFF:", 20), "POST", "/", Headers{},
         false, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpDataHead::Error error;
        const std::optional<HttpDataHead> head = HttpDataHead::parse(c.bytes, &error);
        ASSERT_TRUE(head.has_value()) << error.text();
        EXPECT_EQ(head->method(), c.method);
        EXPECT_EQ(head->path(), c.path);
        EXPECT_EQ(head->protocol(), "HTTP/1.1");
        EXPECT_EQ(describeHeaders(head->headers()), describeHeaders(c.headers));
        EXPECT_EQ(head->hasEmptyLine(), c.emptyLine);
        EXPECT_EQ(head->bodyOffset(), c.bodyOffset);
        // These are whole contents: the head may only go on after a complete
        // last line that no empty line followed.
        EXPECT_EQ(head->headMayContinue(), c.bodyOffset == c.bytes.size() && !c.emptyLine);
    }
}

TEST(HttpDataHeadTest, RejectsMalformedRequestLinesNamingTheOffset) {
    struct Case {
        std::string bytes;
        size_t offset;
        const char* reason;
    };
    const Case cases[] = {
        {"", 0, "the bytes end inside the request method"},
        {"GET", 3, "the bytes end inside the request method"},
        {" / HTTP/1.1\r\n", 0, "the request line does not start with a method"},
        {"\r\n", 0, "the request line does not start with a method"},
        {"G(T / HTTP/1.1\r\n", 1, "the request method is not followed by a space"},
        {"GET\t/ HTTP/1.1\r\n", 3, "the request method is not followed by a space"},
        {"GET /pa", 7, "the bytes end before the CR LF of the request line"},
        {"GET / HTTP/1.1", 14, "the bytes end before the CR LF of the request line"},
        {"GET / HTTP/1.1\r", 15, "the bytes end before the CR LF of the request line"},
        {"GET / HTTP/1.1\n", 14, "line feed without carriage return in the request line"},
        {"GET / HTTP/1.1\rX", 15, "carriage return without line feed in the request line"},
        {"GET /path\r\n", 9, "the request line has no space between path and protocol"},
        {"GET  HTTP/1.1\r\n", 4, "the request path is empty"},
        {std::string("GET /a\0b HTTP/1.1\r\n", 19), 6, "control byte in the request path"},
        {"GET / HTTP/1.0\r\n", 6, "the protocol is not HTTP/1.1"},
        {"GET / http/1.1\r\n", 6, "the protocol is not HTTP/1.1"},
        {"GET / HTTP/1.1 \r\n", 15, "the protocol is not HTTP/1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        HttpDataHead::Error error;
        EXPECT_FALSE(HttpDataHead::parse(c.bytes, &error).has_value());
        EXPECT_EQ(error.offset, c.offset);
        EXPECT_EQ(error.reason, c.reason);
        EXPECT_EQ(error.text(), "error at offset " + std::to_string(c.offset) + ": " + c.reason);
    }
}

// Every prefix of a full content either fails inside the request line, or
// reads the complete header lines seen so far and says that the head may go
// on, until the empty line is in.
TEST(HttpDataHeadTest, ReadsEveryPrefixOfAContentWithinItsBounds) {
    const std::string full = "POST /up HTTP/1.1\r\nHost: h\r\nContent-Type: text/plain\r\n\r\nbody";
    const size_t requestLineEnd = 19;  // after the request line's CR LF
    const size_t headEnd = 56;         // after the empty line
    for (size_t cut = 0; cut <= full.size(); ++cut) {
        SCOPED_TRACE(cut);
        // A copy of exactly `cut` bytes, so that a read past it is caught.
        const std::vector<uint8_t> bytes(full.begin(), full.begin() + cut);
        HttpDataHead::Error error;
        const std::optional<HttpDataHead> head =
            HttpDataHead::parse(bytes.empty() ? nullptr : bytes.data(), bytes.size(), &error);
        if (cut < requestLineEnd) {
            ASSERT_FALSE(head.has_value());
            EXPECT_LE(error.offset, cut);
            continue;
        }
        ASSERT_TRUE(head.has_value()) << error.text();
        EXPECT_LE(head->bodyOffset(), cut);
        if (cut >= headEnd) {
            EXPECT_EQ(head->headers().size(), 2U);
            EXPECT_EQ(head->bodyOffset(), headEnd);
            EXPECT_FALSE(head->headMayContinue());
        } else {
            // Before the empty line is complete, more bytes could still be head.
            EXPECT_TRUE(head->headMayContinue());
            EXPECT_EQ(head->bodyOffset(), cut < 28 ? 19U : cut < 54 ? 28U : 54U);
            EXPECT_FALSE(head->hasEmptyLine());
        }
    }
}

TEST(HttpDataHeadTest, FindsHeadersWithoutRegardToLetterCase) {
    const std::optional<HttpDataHead> head = HttpDataHead::parse(
        "POST / HTTP/1.1\r\ncontent-TYPE: application/json\r\nContent-Type: text/plain\r\n\r\n");
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->contentType(), std::optional<std::string>("application/json"));
    EXPECT_EQ(head->header("CONTENT-type"), std::optional<std::string>("application/json"));
    EXPECT_EQ(head->header("Content-Length"), std::nullopt);
    EXPECT_EQ(head->header("Content-Typ"), std::nullopt);
}

TEST(HttpDataHeadTest, TokenBytesAreTheHttpTokenSet) {
    std::string tokens;
    for (int b = 0; b < 256; ++b) {
        if (HttpDataHead::isTokenByte(static_cast<uint8_t>(b))) {
            tokens += static_cast<char>(b);
        }
    }
    EXPECT_EQ(tokens,
              "!#$%&'*+-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ^_`abcdefghijklmnopqrstuvwxyz|~");
}

}  // namespace
