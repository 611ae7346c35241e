// The HTTP-DATA head read as it streams: request line, channel headers, the
// empty line that follows them only when Content-Type was among them, and the
// upload stream's own headers; the lenient outcome for bytes that are no head,
// the head's limit, and the same outcome whatever the chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dlp/HttpDataHead.h"
#include "dlp/HttpDataHeadReader.h"

namespace {

using quarl_dlp::HttpDataHead;
using quarl_dlp::HttpDataHeadReader;
using Headers = std::vector<HttpDataHead::Header>;

// Everything a reader says about one content, and the body a caller gets:
// bodyPrefix() and then the bytes feed() did not take.
struct Outcome {
    bool isRequest = false;
    std::string method;
    std::string path;
    std::string headers;  // "[name|value]" per header
    bool emptyLine = false;
    size_t bodyOffset = 0;
    bool truncated = false;
    std::string error;  // the error's text, or ""
    std::string body;

    bool operator==(const Outcome& o) const {
        return isRequest == o.isRequest && method == o.method && path == o.path &&
               headers == o.headers && emptyLine == o.emptyLine && bodyOffset == o.bodyOffset &&
               truncated == o.truncated && error == o.error && body == o.body;
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    return out << "request " << o.isRequest << " [" << o.method << "] [" << o.path << "] "
               << o.headers << " emptyLine " << o.emptyLine << " bodyOffset " << o.bodyOffset
               << " truncated " << o.truncated << " error [" << o.error << "] body "
               << testing::PrintToString(o.body);
}

std::string describeHeaders(const Headers& headers) {
    std::string text;
    for (const HttpDataHead::Header& h : headers) {
        text += "[" + h.name + "|" + h.value + "]";
    }
    return text;
}

// Feeds `content` in pieces that end at `cuts` (then the rest), as a caller
// does: once the reader is done, the rest of the piece and every later piece
// are body.
Outcome readInPieces(const std::string& content, const std::vector<size_t>& cuts,
                     size_t maxHeadBytes = HttpDataHeadReader::kMaxHeadBytes) {
    HttpDataHeadReader reader(maxHeadBytes);
    Outcome o;
    std::string rest;
    const auto* data = reinterpret_cast<const uint8_t*>(content.data());
    size_t at = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(content.size());
    for (size_t end : ends) {
        const size_t n = end - at;
        if (!reader.done()) {
            const size_t used = reader.feed(data + at, n);
            EXPECT_LE(used, n);
            EXPECT_TRUE(reader.done() || used == n) << "stopped early at " << at + used;
            rest.append(content, at + used, n - used);
        } else {
            EXPECT_EQ(reader.feed(data + at, n), 0u);  // nothing taken once done
            rest.append(content, at, n);
        }
        at = end;
    }
    reader.finish();
    EXPECT_TRUE(reader.done());
    o.isRequest = reader.isRequest();
    o.method = reader.head().method();
    o.path = reader.head().path();
    o.headers = describeHeaders(reader.head().headers());
    o.emptyLine = reader.head().hasEmptyLine();
    o.bodyOffset = reader.head().bodyOffset();
    o.truncated = reader.truncated();
    o.error = reader.error().has_value() ? reader.error()->text() : "";
    o.body = reader.bodyPrefix() + rest;
    return o;
}

Outcome readInChunks(const std::string& content, size_t chunk,
                     size_t maxHeadBytes = HttpDataHeadReader::kMaxHeadBytes) {
    std::vector<size_t> cuts;
    for (size_t at = chunk; at < content.size(); at += chunk) {
        cuts.push_back(at);
    }
    return readInPieces(content, cuts, maxHeadBytes);
}

TEST(HttpDataHeadReaderTest, SplitsEachLayoutIntoHeadAndBody) {
    struct Case {
        const char* name;
        std::string content;
        std::string method;
        std::string path;
        Headers headers;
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
        // Changed: the engine's old reader took Content-... lines after the
        // channel's empty line as the stream's headers. The channel writes
        // that empty line only when it carries the body's type itself, and its
        // stream then holds the body alone: these lines are body.
        {"Content- lines after the channel's empty line are body",
         "POST /f HTTP/1.1\r\nHost: h\r\nContent-Type: text/plain\r\n\r\n"
         "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
         "POST",
         "/f",
         {{"Host", "h"}, {"Content-Type", "text/plain"}},
         "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"},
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
        // Changed: the component ends every line with CR LF; the engine's old
        // reader also took bare line feeds. A first line without CR LF is no
        // request line now, so every byte is body (and still scanned).
        {"bare line feeds are no head",
         "PUT /x HTTP/1.1\nA: 1\n\nbody",
         "",
         "",
         {},
         "PUT /x HTTP/1.1\nA: 1\n\nbody"},
        // The engine's old reader took "Name:value" and trimmed blanks around
        // values; the component writes exactly "Name: value".
        {"a line without the space after the colon starts the body",
         "POST / HTTP/1.1\r\nA:  1 \r\nB:2\r\n\r\nx",
         "POST",
         "/",
         {{"A", " 1 "}},
         "B:2\r\n\r\nx"},
        // The engine's old reader took any "HTTP/" version; the component
        // always writes HTTP/1.1.
        {"another protocol is no head",
         "GET / HTTP/1.0\r\nHost: h\r\n",
         "",
         "",
         {},
         "GET / HTTP/1.0\r\nHost: h\r\n"},
        {"a path with a space runs to the last space",
         "GET /a b HTTP/1.1\r\nHost: h\r\n",
         "GET",
         "/a b",
         {{"Host", "h"}},
         ""},
        {"empty", "", "", "", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome whole = readInPieces(c.content, {});
        EXPECT_EQ(whole.isRequest, !c.method.empty());
        EXPECT_EQ(whole.method, c.method);
        EXPECT_EQ(whole.path, c.path);
        EXPECT_EQ(whole.headers, describeHeaders(c.headers));
        EXPECT_EQ(whole.body, c.body);
        // Head and body together are the content: no byte is left out.
        EXPECT_EQ(whole.bodyOffset + whole.body.size(), c.content.size());
        EXPECT_EQ(c.content.substr(whole.bodyOffset), whole.body);
        EXPECT_FALSE(whole.truncated);
        EXPECT_EQ(whole.error.empty(), whole.isRequest);
        for (size_t chunk : {size_t{1}, size_t{2}, size_t{5}, size_t{64}}) {
            EXPECT_EQ(readInChunks(c.content, chunk), whole) << "chunk " << chunk;
        }
    }
}

// The strict reading names the offset; the streaming one comes to the same
// error and takes every byte as body, wherever the chunks end.
TEST(HttpDataHeadReaderTest, BytesThatAreNoRequestLineAreAllBodyWithTheStrictError) {
    const std::string cases[] = {
        "",
        "GET",
        "G(T / HTTP/1.1\r\nHost: h\r\n\r\nbody",
        "\r\nHost: h\r\n",
        "GET / HTTP/1.1\rX: y\r\n",
        "GET /path\r\nHost: h\r\n",
        std::string("GET /a\0b HTTP/1.1\r\n\r\nx", 23),
        "GET / HTTP/1.1 \r\n",
        "GET / HTTP/1.1\r",
    };
    for (const std::string& content : cases) {
        SCOPED_TRACE(testing::PrintToString(content));
        HttpDataHead::Error strict;
        ASSERT_FALSE(HttpDataHead::parse(content, &strict).has_value());
        for (size_t chunk : {size_t{1}, size_t{3}, content.size() + 1}) {
            const Outcome o = readInChunks(content, chunk);
            EXPECT_FALSE(o.isRequest);
            EXPECT_EQ(o.error, strict.text());
            EXPECT_EQ(o.bodyOffset, 0u);
            EXPECT_EQ(o.body, content);
            EXPECT_EQ(o.headers, "");
        }
    }
}

// Every way of cutting a content in two gives the outcome of one whole feed,
// and parse (the whole-prefix reading) agrees with it.
TEST(HttpDataHeadReaderTest, EveryCutGivesTheOutcomeOfOneFeed) {
    const std::string contents[] = {
        "POST /up HTTP/1.1\r\nHost: h\r\nContent-Type: text/plain\r\n\r\nbody\r\n\r\n",
        "POST /form HTTP/1.1\r\nHost: h\r\nContent-Type: a/b\r\nContent-Length: 7\r\n\r\na=1",
        "PUT / HTTP/1.1\r\nX: 1\r\n\rY",
        "PUT / HTTP/1.1\r\nX: 1\r2\r\n",
        "GET / HTTP/1.1\r\nX: \r\nBad Name: 1\r\n",
        "GET /p HTTP/1.1\nHost: h\r\n",
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(testing::PrintToString(content));
        const Outcome whole = readInPieces(content, {});
        HttpDataHead::Error error;
        const std::optional<HttpDataHead> parsed = HttpDataHead::parse(content, &error);
        ASSERT_EQ(parsed.has_value(), whole.isRequest);
        if (parsed.has_value()) {
            EXPECT_EQ(describeHeaders(parsed->headers()), whole.headers);
            EXPECT_EQ(parsed->bodyOffset(), whole.bodyOffset);
            EXPECT_EQ(parsed->hasEmptyLine(), whole.emptyLine);
        } else {
            EXPECT_EQ(error.text(), whole.error);
        }
        for (size_t cut = 0; cut <= content.size(); ++cut) {
            EXPECT_EQ(readInPieces(content, {cut}), whole) << "cut " << cut;
        }
        for (size_t first = 0; first <= content.size(); ++first) {
            for (size_t second = first; second <= content.size(); ++second) {
                ASSERT_EQ(readInPieces(content, {first, second}), whole)
                    << "cuts " << first << ", " << second;
            }
        }
    }
}

TEST(HttpDataHeadReaderTest, TheFirstHeaderOfANameWinsWithoutRegardToCase) {
    HttpDataHeadReader reader;
    // Changed: the engine's old reader took the CONTENT-TYPE line after the
    // channel's empty line as a header, and the last header of a name won.
    // That line is body now, so the channel's type is the one.
    const std::string afterEmptyLine =
        "POST / HTTP/1.1\r\nContent-Type: text/plain\r\n\r\nCONTENT-TYPE: application/json\r\n\r\n";
    reader.feed(reinterpret_cast<const uint8_t*>(afterEmptyLine.data()), afterEmptyLine.size());
    ASSERT_TRUE(reader.done());
    EXPECT_EQ(reader.head().header("content-type"), std::optional<std::string>("text/plain"));
    EXPECT_EQ(reader.head().header("Host"), std::nullopt);

    // Two lines of one name inside the head: the first one, as the inspection
    // tool has always shown it (the engine's old reader took the last).
    HttpDataHeadReader twice;
    const std::string inHead =
        "POST / HTTP/1.1\r\ncontent-TYPE: application/json\r\nContent-Type: text/plain\r\n\r\n";
    twice.feed(reinterpret_cast<const uint8_t*>(inHead.data()), inHead.size());
    ASSERT_TRUE(twice.done());
    EXPECT_EQ(twice.head().header("CONTENT-type"), std::optional<std::string>("application/json"));
    EXPECT_EQ(twice.head().headers().size(), 2u);
}

TEST(HttpDataHeadReaderTest, EndsAnOverlongHeadAndKeepsTheRestAsBody) {
    const std::string requestLine = "POST / HTTP/1.1\r\n";
    const std::string content =
        requestLine + "X: " + std::string(HttpDataHeadReader::kMaxHeadBytes, 'a') + "\r\n\r\nbody";
    for (size_t chunk : {size_t{1}, size_t{4096}, content.size()}) {
        SCOPED_TRACE(chunk);
        const Outcome o = readInChunks(content, chunk);
        EXPECT_TRUE(o.truncated);
        EXPECT_TRUE(o.isRequest);
        // The line that reached the cap is not a header: it and all after it are body.
        EXPECT_EQ(o.body, content.substr(requestLine.size()));
        EXPECT_EQ(o.bodyOffset, requestLine.size());
        EXPECT_EQ(o.headers, "");
    }
}

TEST(HttpDataHeadReaderTest, TheLimitCountsEveryHeadByte) {
    // Limits around the 24 bytes of the head: a limit inside a line makes
    // that line body; a limit at the empty line's last byte lets it end the
    // head.
    const std::string content = "GET / HTTP/1.1\r\nA: 1\r\n\r\nbody";
    struct Case {
        size_t limit;
        bool truncated;
        bool isRequest;
        size_t bodyOffset;
        const char* error;
    };
    const Case cases[] = {
        {1, true, false, 0,
         "error at offset 1: the request line goes on past the head's limit of 1 bytes"},
        {10, true, false, 0,
         "error at offset 10: the request line goes on past the head's limit of 10 bytes"},
        {15, true, false, 0,
         "error at offset 15: the request line goes on past the head's limit of 15 bytes"},
        {16, true, true, 16, ""},  // the request line is in; the next line is body
        {23, true, true, 22, ""},  // inside the empty line
        {24, false, true, 24, ""},
        {HttpDataHeadReader::kNoLimit, false, true, 24, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        for (size_t chunk : {size_t{1}, content.size()}) {
            const Outcome o = readInChunks(content, chunk, c.limit);
            EXPECT_EQ(o.truncated, c.truncated);
            EXPECT_EQ(o.isRequest, c.isRequest);
            EXPECT_EQ(o.bodyOffset, c.bodyOffset);
            EXPECT_EQ(o.error, c.error);
            EXPECT_EQ(o.body, content.substr(c.bodyOffset));
        }
    }
}

// The reader decides a line is body at its first byte that no header line
// could have, so a large body is never held, whatever the chunk.
TEST(HttpDataHeadReaderTest, TakesNoMoreThanTheByteThatEndsTheHead) {
    struct Case {
        const char* name;
        std::string head;  // taken bytes up to and including the deciding one
        std::string heldAsBody;
    };
    const Case cases[] = {
        {"json right after the headers", "POST / HTTP/1.1\r\nHost: h\r\n{", "{"},
        {"a name that goes on into a blank", "POST / HTTP/1.1\r\nMy ", "My "},
        {"after the empty line", "POST / HTTP/1.1\r\nContent-Type: a/b\r\n\r\n", ""},
        {"a first byte that is no method", "{", "{"},
    };
    const std::string body(1 << 20, 'z');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string content = c.head + body;
        HttpDataHeadReader reader;
        const size_t used =
            reader.feed(reinterpret_cast<const uint8_t*>(content.data()), content.size());
        EXPECT_TRUE(reader.done());
        EXPECT_EQ(used, c.head.size());
        EXPECT_EQ(reader.bodyPrefix(), c.heldAsBody);
        EXPECT_FALSE(reader.truncated());
    }
}

}  // namespace
