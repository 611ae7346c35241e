// The body decoders on their own: what each writes for the detectors to
// see, fed whole, a byte at a time and in odd chunks, and what they do with
// bodies they cannot decode or that would expand without bound.
#include <gtest/gtest.h>

#include <string>

#include "agent/engine/BodyDecoder.h"
#include "agent/engine/DecodeBudget.h"
#include "agent/engine/FormDecoder.h"
#include "agent/engine/InflateDecoder.h"
#include "agent/engine/JsonDecoder.h"
#include "agent/engine/MediaType.h"
#include "agent/engine/MultipartDecoder.h"
#include "tests/agent/EngineTestSupport.h"

namespace {

using quarl_agent::BodyDecoder;
using quarl_agent::DecodeBudget;
using quarl_agent::DecodeLimits;
using quarl_agent::FormDecoder;
using quarl_agent::MediaType;
using quarl_agent_test::compress;
using quarl_agent_test::feed;
using quarl_agent_test::StringSink;

// The 0 must stay first: decode takes the text of that run, the body in one piece, as the
// reference for the later sizes. Sizes 1 and 3 split escapes, boundaries and headers across calls,
// so a decoder that keeps no state between calls fails here.
const size_t kChunks[] = {0, 1, 3, 64};

// What the body decoders for this type and encoding make of `body`, the same
// for every chunking; `notes` gets the budget's notes.
std::string decode(const std::string& type, const std::string& encoding, const std::string& body,
                   std::vector<std::string>* notes = nullptr,
                   DecodeLimits limits = DecodeLimits()) {
    std::string first;
    for (size_t chunk : kChunks) {
        // Budget and sink are new for each run, so bytes counted against the limits in one
        // chunking do not shorten the next.
        DecodeBudget budget(limits);
        StringSink sink;
        BodyDecoder decoder(type, encoding, sink, budget, 0);
        feed(decoder, body, chunk);
        // The end of the body must reach the sink exactly once, however many decoders are stacked
        // in between.
        EXPECT_EQ(sink.finishes, 1) << "chunk " << chunk;
        // Only the unsplit run hands out its notes, and they replace what the caller's vector
        // held. The notes of the other chunkings are not compared, only their text.
        if (chunk == 0) {
            first = sink.text;
            if (notes != nullptr) {
                *notes = budget.notes();
            }
        } else {
            EXPECT_EQ(sink.text, first) << "chunk " << chunk;
        }
    }
    return first;
}

// The form mode turns '&' into a line break and '+' into a space, while the percent mode leaves
// both and only undoes %XX. Since "%2D" becomes '-' in both, the card row differs only in its '+'.
TEST(FormDecoderTest, DecodesPercentPlusAndFieldSeparators) {
    struct Case {
        const char* in;
        const char* form;
        const char* percent;
    } cases[] = {
        {"a=1&b=2", "a=1\nb=2", "a=1&b=2"},
        {"card=4111+1111%201111%2D1111", "card=4111 1111 1111-1111", "card=4111+1111 1111-1111"},
        {"%41%4a%4A", "AJJ", "AJJ"},
        {"100%", "100%", "100%"},     // a lone '%' stays
        {"%zz%4", "%zz%4", "%zz%4"},  // so do broken escapes
        {"%%41", "%A", "%A"},
    };
    // In "%%41" the first '%' has no hex digit after it and is written as it is, but the second
    // must still start an escape of its own: 0x41 is 'A', giving "%A".
    for (const Case& c : cases) {
        // With one byte per call, "%4a" arrives as three pieces, so the decoder has to hold an
        // unfinished escape and, as "100%" shows, write it out when the input ends.
        for (size_t chunk : kChunks) {
            StringSink form;
            FormDecoder f(form, FormDecoder::Mode::kForm);
            feed(f, c.in, chunk);
            EXPECT_EQ(form.text, c.form) << c.in << " chunk " << chunk;
            StringSink percent;
            FormDecoder p(percent, FormDecoder::Mode::kPercent);
            feed(p, c.in, chunk);
            EXPECT_EQ(percent.text, c.percent) << c.in << " chunk " << chunk;
        }
    }
}

// Names and string values each end with a line break. Numbers keep their spelling, so -2e3 is not
// evaluated, and true and null write nothing, which leaves "ok" with no line for its value.
TEST(JsonDecoderTest, WritesStringsAndNumbersOnePerLine) {
    EXPECT_EQ(
        decode("application/json", "",
               R"({"name":"Alice","card":4111111111111111,"ok":true,"list":[1.5,-2e3,null]})"),
        "name\nAlice\ncard\n4111111111111111\nok\nlist\n1.5\n-2e3\n");
}

TEST(JsonDecoderTest, UnescapesStrings) {
    EXPECT_EQ(decode("application/json; charset=utf-8", "",
                     R"(["a\"b\\c\/d\n", "\u0041\u00e9\u20ac", "\ud83d\ude00", "\ud800x"])"),
              "a\"b\\c/d\n\n"
              "A\xC3\xA9\xE2\x82\xAC\n"
              "\xF0\x9F\x98\x80\n"
              "\xEF\xBF\xBDx\n");
}

TEST(JsonDecoderTest, DecodesAFormInsideAString) {
    // A URL-encoded form sent as a JSON string value.
    EXPECT_EQ(
        decode("application/json", "", R"({"payload":"name=Bob&card=4111%201111%201111%201111"})"),
        "payload\nname=Bob\ncard=4111 1111 1111 1111\n");
}

// After the comma a quoted name is due, but a 'c' comes. What was decoded before it stays, and
// everything from the 'c' on is passed through, closing brace included and with no line break
// added.
TEST(JsonDecoderTest, PassesMalformedJsonOnRawFromTheFault) {
    std::vector<std::string> notes;
    EXPECT_EQ(decode("application/json", "", R"({"a":"x", card 4111-1111})", &notes),
              "a\nx\ncard 4111-1111}");
    EXPECT_EQ(notes, std::vector<std::string>{"json: malformed, scanned raw"});
}

// Case and parameters do not matter, and a "+json" suffix counts. The jsonp check below keeps the
// match from becoming a mere prefix test.
TEST(JsonDecoderTest, TypesCountAsJson) {
    for (const char* t : {"application/json", "text/json", "application/vnd.api+json",
                          "Application/JSON; charset=UTF-8", "application/x-ndjson"}) {
        EXPECT_TRUE(MediaType::parse(t).isJson()) << t;
    }
    EXPECT_FALSE(MediaType::parse("application/jsonp").isJson());
}

// The text part holds a line starting with "--" that is no boundary, and it ends with an empty
// line: the last CRLF before "--XyZ" belongs to the delimiter, the one before that to the content.
const std::string kMultipart =
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"comment\"\r\n"
    "\r\n"
    "hello\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"doc\"; filename=\"cards.txt\"\r\n"
    "Content-Type: text/plain\r\n"
    "\r\n"
    "line one\r\n4111 1111 1111 1111\r\n-- not a boundary\r\n"
    "\r\n"
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"meta\"\r\n"
    "Content-Type: application/json\r\n"
    "\r\n"
    "{\"k\":\"v%20w\"}\r\n"
    "--XyZ--\r\n";

// Each part gives a line with its name and file name, then its decoded content, then a line break.
// The JSON part therefore ends in two: one after the string "v w", one for the part. The closing
// "\r\n" is what follows the final delimiter, which is passed on too.
TEST(MultipartDecoderTest, DecodesEachPartByItsOwnType) {
    EXPECT_EQ(MediaType::parse("multipart/form-data; boundary=\"XyZ\"").boundary(), "XyZ");
    std::vector<std::string> notes;
    EXPECT_EQ(decode("multipart/form-data; boundary=XyZ", "", kMultipart, &notes),
              "comment\nhello\n"
              "doc cards.txt\nline one\r\n4111 1111 1111 1111\r\n-- not a boundary\r\n\n"
              "meta\nk\nv w\n\n"
              "\r\n");
    EXPECT_TRUE(notes.empty());
}

// If no delimiter ever matches, the body must come out byte for byte, part headers included, so
// that nothing in it goes unseen.
TEST(MultipartDecoderTest, ScansABodyWithTheWrongBoundaryRaw) {
    EXPECT_EQ(decode("multipart/form-data; boundary=Other", "", kMultipart), kMultipart);
    std::vector<std::string> notes;
    EXPECT_EQ(decode("multipart/form-data", "", kMultipart, &notes), kMultipart);
    EXPECT_EQ(notes, std::vector<std::string>{"multipart: no boundary, scanned raw"});
}

// "\r\n--Xy" could be the start of a delimiter, so it can't be written until more arrives. When
// the body ends instead, the held bytes must come out as content, without the line break that
// closes a finished part.
TEST(MultipartDecoderTest, KeepsAnUnterminatedPart) {
    std::vector<std::string> notes;
    EXPECT_EQ(
        decode("multipart/form-data; boundary=XyZ", "",
               "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nsecret\r\n--Xy", &notes),
        "a\nsecret\r\n--Xy");
    EXPECT_EQ(notes, std::vector<std::string>{"multipart: unterminated part"});
}

TEST(InflateDecoderTest, InflatesGzipAndBothDeflateForms) {
    const std::string text = "card=4111111111111111&note=" + std::string(5000, 'x');
    EXPECT_EQ(decode("", "gzip", compress(text, quarl_agent_test::kGzipBits)), text);
    EXPECT_EQ(decode("", "x-gzip", compress(text, quarl_agent_test::kGzipBits)), text);
    EXPECT_EQ(decode("", "deflate", compress(text, quarl_agent_test::kZlibBits)), text);
    // Raw deflate has no zlib header, yet comes under the same encoding name, so the decoder must
    // tell the forms apart even when the first call brings a single byte.
    EXPECT_EQ(decode("", "deflate", compress(text, quarl_agent_test::kRawDeflateBits)), text);
    // Output far larger than the input and than one output buffer: inflate
    // still holds output once it has taken all input.
    const std::string runs =
        std::string(300000, 'x') + "4111111111111111" + std::string(300000, 'y');
    EXPECT_EQ(decode("", "gzip", compress(runs, quarl_agent_test::kGzipBits)), runs);
    // Two gzip members one after the other.
    EXPECT_EQ(decode("", "gzip",
                     compress("first ", quarl_agent_test::kGzipBits) +
                         compress("second", quarl_agent_test::kGzipBits)),
              "first second");
}

// Content-Encoding lists the codings in the order they were applied: deflate first, gzip around
// it. Gzip has to come off first, and only the innermost bytes are decoded as a form.
TEST(InflateDecoderTest, UndoesEncodingsInReverseOrderThenTheType) {
    const std::string form = "a=1&card=4111%201111";
    const std::string body =
        compress(compress(form, quarl_agent_test::kZlibBits), quarl_agent_test::kGzipBits);
    EXPECT_EQ(decode("application/x-www-form-urlencoded", "deflate, gzip", body),
              "a=1\ncard=4111 1111");
}

// The decoder finds out that this is no gzip only after taking some bytes, and those must appear
// in the output as well.
TEST(InflateDecoderTest, ScansWhatIsNotGzipRaw) {
    std::vector<std::string> notes;
    EXPECT_EQ(decode("", "gzip", "plain text, not compressed", &notes),
              "plain text, not compressed");
    EXPECT_EQ(notes, std::vector<std::string>{"gzip: not decodable, scanned raw"});
    EXPECT_EQ(decode("", "br", "brotli bytes", &notes), "brotli bytes");
    EXPECT_EQ(notes, std::vector<std::string>{"content-encoding br: not decodable, scanned raw"});
}

TEST(InflateDecoderTest, CapsAGzipBomb) {
    // 64 MiB of zeros compress to about 64 KiB; the cap lets 1 MiB out.
    const std::string bomb = compress(std::string(64u << 20, '\0'), quarl_agent_test::kGzipBits);
    // Keeps the test meaningful: the input stays far below the 1 MiB cap, so only a count of the
    // output can trip it.
    ASSERT_LT(bomb.size(), 100u * 1024);
    DecodeLimits limits;
    limits.maxInflatedBytes = 1u << 20;
    DecodeBudget budget(limits);
    StringSink sink;
    BodyDecoder decoder("", "gzip", sink, budget, 0);
    feed(decoder, bomb, 4096);
    // The cap is exact: 1,048,576 bytes come out, neither cut at the previous whole buffer nor run
    // over to the next.
    EXPECT_EQ(sink.text.size(), 1u << 20);
    EXPECT_TRUE(budget.limitReached());
    EXPECT_EQ(budget.notes(), std::vector<std::string>{"limit: decoded size"});
}

TEST(InflateDecoderTest, CapsNesting) {
    // Ten gzip layers with a nesting cap of 4: the layers past the cap are
    // not undone, and the cap is recorded.
    std::string body = "card=4111111111111111";
    // Ten rounds match the ten codings named in the header below, so without the cap the card
    // number would come out in full.
    for (int k = 0; k < 10; ++k) {
        body = compress(body, quarl_agent_test::kGzipBits);
    }
    DecodeLimits limits;
    limits.maxNesting = 4;
    DecodeBudget budget(limits);
    StringSink sink;
    BodyDecoder decoder("", "gzip, gzip, gzip, gzip, gzip, gzip, gzip, gzip, gzip, gzip", sink,
                        budget, 0);
    feed(decoder, body);
    EXPECT_TRUE(budget.limitReached());
    // Only checks that the innermost text was not reached; the exact bytes left at the cap are not
    // pinned down.
    EXPECT_NE(sink.text, "card=4111111111111111");
}

}  // namespace
