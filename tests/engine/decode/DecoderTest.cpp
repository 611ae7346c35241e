// The body decoders on their own: what each writes for the detectors to
// see, fed whole, a byte at a time and in odd chunks, and what they do with
// bodies they cannot decode or that would expand without bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/decode/BodyDecoder.h"
#include "engine/decode/DecodeBudget.h"
#include "engine/decode/EmbeddedBase64Decoder.h"
#include "engine/decode/FormDecoder.h"
#include "engine/decode/InflateDecoder.h"
#include "engine/decode/JsonDecoder.h"
#include "engine/decode/MediaType.h"
#include "engine/decode/MultipartDecoder.h"
#include "engine/detect/DetectorScanner.h"
#include "engine/detect/ScanWindow.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using quarl_agent::BodyDecoder;
using quarl_agent::DecodeBudget;
using quarl_agent::DecodeLimits;
using quarl_agent::FormDecoder;
using quarl_agent::JsonDecoder;
using quarl_agent::MediaType;
using quarl_agent_test::compress;
using quarl_agent_test::feed;
using quarl_agent_test::StringSink;

const size_t kChunks[] = {0, 1, 3, 64};

// How a JSON decoder reads the text outside strings: byte by byte, or in
// 64-byte blocks with SSE2 or with AVX2 (the same as SSE2 on a processor
// without AVX2). Every way writes the same.
using JsonScan = quarl_agent::VectorPath;
const JsonScan kJsonScans[] = {JsonScan::kScalar, JsonScan::kSse2, JsonScan::kAvx2};

int scanIndex(JsonScan scan) {
    return static_cast<int>(scan);
}

// What the body decoders for this type and encoding make of `body`, the same
// for every chunking; `notes` gets the budget's notes.
std::string decode(const std::string& type, const std::string& encoding, const std::string& body,
                   std::vector<std::string>* notes = nullptr,
                   DecodeLimits limits = DecodeLimits()) {
    std::string first;
    for (size_t chunk : kChunks) {
        DecodeBudget budget(limits);
        StringSink sink;
        BodyDecoder decoder(type, encoding, sink, budget, 0);
        feed(decoder, body, chunk);
        EXPECT_EQ(sink.finishes, 1) << "chunk " << chunk;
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
    for (const Case& c : cases) {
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

// A fixed pseudo-random sequence, so that generated inputs are the same
// on every run.
class Lcg {
  public:
    explicit Lcg(uint32_t seed) : state_(seed) {}
    uint32_t below(uint32_t n) {
        state_ = state_ * 1664525u + 1013904223u;
        return (state_ >> 8) % n;
    }

  private:
    uint32_t state_;
};

// `count` strings of up to `maxLength` bytes, each built from pieces of `pieces`.
std::vector<std::string> generated(const std::vector<std::string>& pieces, size_t count,
                                   size_t maxLength, uint32_t seed) {
    Lcg random(seed);
    std::vector<std::string> out;
    for (size_t k = 0; k < count; ++k) {
        const size_t length = random.below(static_cast<uint32_t>(maxLength));
        std::string s;
        while (s.size() < length) {
            s += pieces[random.below(static_cast<uint32_t>(pieces.size()))];
        }
        out.push_back(s);
    }
    return out;
}

// URL-decoding as the form decoder documents it, one byte at a time.
std::string formReference(const std::string& in, FormDecoder::Mode mode) {
    auto hex = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '%' && i + 2 < in.size() && hex(in[i + 1]) >= 0 && hex(in[i + 2]) >= 0) {
            out += static_cast<char>(hex(in[i + 1]) * 16 + hex(in[i + 2]));
            i += 2;
        } else if (mode == FormDecoder::Mode::kForm && c == '+') {
            out += ' ';
        } else if (mode == FormDecoder::Mode::kForm && c == '&') {
            out += '\n';
        } else {
            out += c;
        }
    }
    return out;
}

// Feeds `in` to a form decoder of each mode in chunks of each size and
// checks that it writes what formReference does, and finishes once.
void expectDecodesAsByteByByte(const std::string& in, const std::vector<size_t>& chunks) {
    for (FormDecoder::Mode mode : {FormDecoder::Mode::kForm, FormDecoder::Mode::kPercent}) {
        const std::string expected = formReference(in, mode);
        for (size_t chunk : chunks) {
            // Direct writes into a plain sink take its default room: a copy.
            for (FormDecoder::Writes writes :
                 {FormDecoder::Writes::kDirect, FormDecoder::Writes::kCopied}) {
                StringSink out;
                FormDecoder decoder(out, mode, writes);
                feed(decoder, in, chunk);
                ASSERT_EQ(out.text, expected)
                    << "input of " << in.size() << " bytes " << (in.size() <= 400 ? in : "")
                    << " chunk " << chunk << " form " << (mode == FormDecoder::Mode::kForm)
                    << " direct " << (writes == FormDecoder::Writes::kDirect);
                ASSERT_EQ(out.finishes, 1);
            }
        }
    }
}

TEST(FormDecoderTest, LongInputsDecodeAsByteByByte) {
    // Escapes, broken escapes and separators, alone and in runs of close
    // escapes, at every offset of the decoder's 64- and 16-byte blocks and
    // of the chunks, and across both.
    const std::vector<std::string> pieces = {"a",
                                             "bcdefgh",
                                             "0123456789ABCDEFabcdef",
                                             "+",
                                             "&",
                                             "%",
                                             "%4",
                                             "%41",
                                             "%4a",
                                             "%e9",
                                             "%zz",
                                             "%%",
                                             "%+",
                                             "%&",
                                             "=",
                                             "\n",
                                             std::string(1, '\0'),
                                             "\xFF",
                                             "%F"};
    for (const std::string& in : generated(pieces, 300, 400, 7)) {
        expectDecodesAsByteByByte(in, {0, 1, 2, 3, 15, 16, 17, 63, 64, 65, 130});
    }
}

TEST(FormDecoderTest, InputsLongerThanItsBufferDecodeAsByteByByte) {
    // Many buffers' worth of output, with escapes and broken escapes wherever
    // the buffer fills and the chunks end.
    const std::vector<std::string> pieces = {"abcdefghijklmnopqrstuvwxyz",
                                             "0123456789",
                                             "+",
                                             "&",
                                             "%",
                                             "%4",
                                             "%41",
                                             "%e9",
                                             "%zz",
                                             "%%",
                                             "%F",
                                             "="};
    size_t longInputs = 0;
    for (const std::string& in : generated(pieces, 6, 40000, 17)) {
        longInputs += in.size() > 3 * 4096 ? 1 : 0;
        expectDecodesAsByteByByte(in, {0, 1, 15, 4095, 4096, 4097});
    }
    EXPECT_GE(longInputs, 3u);
}

// What the detectors find in what a form decoder writes into a scan
// window: kind, decoded offset and text of each finding.
using WindowFinding = quarl_agent_test::SeenFinding;

std::vector<WindowFinding> findInWindow(const std::string& in, FormDecoder::Mode mode, size_t chunk,
                                        size_t blockBytes, bool windowWrites, bool decoded) {
    // Detectors that read a few hundred bytes at most: windows turn over
    // inside the inputs.
    using quarl_agent::detectorBit;
    using quarl_agent::DetectorKind;
    const quarl_agent::DetectorMask detectors =
        detectorBit(DetectorKind::kCard) | detectorBit(DetectorKind::kIban) |
        detectorBit(DetectorKind::kSsn) | detectorBit(DetectorKind::kEmail) |
        detectorBit(DetectorKind::kAwsKey) | detectorBit(DetectorKind::kGitHubToken);
    const quarl_agent::DetectorScanner::Tables tables(detectors, {});
    quarl_agent::DetectorScanner scanner(tables);
    quarl_agent_test::FindingCollector sink;
    quarl_agent::ScanWindow window(scanner, sink, scanner.maxLookBehind(), scanner.maxMatchLength(),
                                   blockBytes);
    if (decoded) {
        feed(window, in, chunk);
    } else {
        FormDecoder decoder(
            window, mode,
            windowWrites ? FormDecoder::Writes::kDirect : FormDecoder::Writes::kCopied);
        feed(decoder, in, chunk);
    }
    return sink.seen;
}

TEST(FormDecoderTest, WritesIntoTheScanWindowFindWhatCopiedWritesFind) {
    // Encoded secrets among escapes, broken escapes and separators, decoded
    // straight into the window's buffer or copied in, with windows turning
    // over inside the text (or the window too small for a write's room) and
    // escapes split across chunks: the same findings at the same decoded
    // offsets as the decoded text written to a window directly.
    const std::vector<std::string> pieces = {"4111+1111+1111+1111",
                                             "4111%201111%201111%201111",
                                             "jane.doe%40example.com",
                                             "AKIAIOSFODNN7EXAMPLE",
                                             "DE89+3704+0044+0532+0130+00",
                                             "078-05-1120",
                                             "name=value&",
                                             "+",
                                             "&",
                                             "%",
                                             "%4",
                                             "%41",
                                             "%zz",
                                             "%%",
                                             "plain words ",
                                             std::string(300, 'x')};
    const size_t chunks[] = {0, 1, 3, 64, 4097};
    const size_t blocks[] = {1, 64, 100000};
    size_t findings = 0;
    for (const std::string& in : generated(pieces, 40, 9000, 11)) {
        for (FormDecoder::Mode mode : {FormDecoder::Mode::kForm, FormDecoder::Mode::kPercent}) {
            const std::string text = formReference(in, mode);
            for (size_t block : blocks) {
                const auto expected = findInWindow(text, mode, 0, block, false, true);
                findings += expected.size();
                for (size_t chunk : chunks) {
                    for (bool windowWrites : {false, true}) {
                        ASSERT_EQ(findInWindow(in, mode, chunk, block, windowWrites, false),
                                  expected)
                            << "input " << in << " chunk " << chunk << " block " << block
                            << " window writes " << windowWrites;
                    }
                }
            }
        }
    }
    EXPECT_GE(findings, 200u);
}

TEST(FormDecoderTest, APartOfAMultipartBodyReachesTheStreamBehindItDecoded) {
    // A form part is decoded into the stream the parts share. (Its decoder
    // writes into the room of the stage behind it, the reader of the base64
    // files that form fields carry, which must see the decoded text; so the
    // shared sink gets the text as plain writes.)
    const std::string body =
        "--b\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n"
        "card=4111+1111%201111+1111&x=1\r\n--b--\r\n";
    StringSink out;
    DecodeBudget budget{DecodeLimits()};
    {
        quarl_agent::MultipartDecoder decoder("b", out, budget, 0);
        feed(decoder, body, 0);
    }
    EXPECT_NE(out.text.find("card=4111 1111 1111 1111\nx=1"), std::string::npos) << out.text;
}

TEST(JsonDecoderTest, BlockScanWritesWhatTheByteWiseScanWrites) {
    // JSON texts, well formed and not, long enough for the 64-byte blocks:
    // tokens across block and chunk ends, escapes, literals run into
    // numbers, bytes no JSON text has, forms inside strings.
    const std::vector<std::string> pieces = {"{",
                                             "}",
                                             "[",
                                             "]",
                                             ":",
                                             ",",
                                             " ",
                                             "\n",
                                             "\"",
                                             "\"",
                                             "\"",
                                             "\"name\"",
                                             "\"a b c d e\"",
                                             "\"" + std::string(40, 'x') + "\"",
                                             "\"" + std::string(70, 'y') + "\"",
                                             "\\",
                                             "\\n",
                                             "\\u00e9",
                                             "\\ud83d\\ude00",
                                             "\\ud800",
                                             "\\u12",
                                             "0",
                                             "123456789",
                                             "-1.5e+3",
                                             "1e",
                                             "e5",
                                             "+1",
                                             ".5",
                                             "-",
                                             "true",
                                             "false",
                                             "null",
                                             "tr",
                                             "x",
                                             "true1",
                                             "1true",
                                             "nulle",
                                             "%41",
                                             "a=1&b=2+3",
                                             "%",
                                             "\x01",
                                             "\xC3\xA9"};
    const size_t chunks[] = {0, 1, 7, 63, 64, 65, 100};
    size_t noted = 0;
    for (const std::string& in : generated(pieces, 400, 600, 11)) {
        for (int depth : {0, DecodeLimits::kDefaultMaxNesting - 1}) {  // with and without forms
            std::string expected;
            std::vector<std::string> expectedNotes;
            for (JsonScan scan : kJsonScans) {
                for (size_t chunk : chunks) {
                    DecodeBudget budget{DecodeLimits()};
                    StringSink out;
                    JsonDecoder decoder(out, budget, depth, scan);
                    feed(decoder, in, chunk);
                    if (scan == JsonScan::kScalar && chunk == 0) {
                        expected = out.text;
                        expectedNotes = budget.notes();
                        continue;
                    }
                    ASSERT_EQ(out.text, expected)
                        << "input " << in << " chunk " << chunk << " scan " << scanIndex(scan);
                    ASSERT_EQ(budget.notes(), expectedNotes) << "input " << in;
                    ASSERT_EQ(out.finishes, 1);
                }
            }
            noted += expectedNotes.empty() ? 0 : 1;
        }
    }
    // Both kinds of input were made: some decoded cleanly, some not.
    EXPECT_GT(noted, 0u);
    EXPECT_LT(noted, 800u);
}

TEST(JsonDecoderTest, BlockScanReadsEveryByteAsTheByteWiseScan) {
    // Each byte value in each kind of place a block sorts bytes into (alone,
    // in and after numbers and literals, after a string, inside one), at
    // many offsets in a block whose other tokens are plain: the block scan
    // classifies it as the byte-wise scan does.
    const std::vector<std::string> contexts = {"[X]",       "[1X2]",   "[-X]",     "[12X,3]",
                                               "[trXe]",    "[nX]",    "[\"s\"X]", "{\"k\":X}",
                                               "[\"aXb\"]", "[1.5eX]", "[X1]",     "[Xrue]"};
    std::string tail;
    for (int k = 0; k < 8; ++k) {  // more than a block
        tail += ",\"v" + std::to_string(k) + "\"," + std::to_string(k * 37);
    }
    size_t noted = 0;
    size_t clean = 0;
    for (int byte = 0; byte < 256; ++byte) {
        for (const std::string& context : contexts) {
            std::string token = context;
            token.replace(token.find('X'), 1, 1, static_cast<char>(byte));
            // At each place in a 16-byte lane, and near the block's end.
            for (size_t pad = 0; pad < 64; pad += pad == 15 ? 33 : 1) {
                const std::string in = "[" + std::string(pad, ' ') + token + tail + "]";
                std::string text[3];
                std::vector<std::string> notes[3];
                for (JsonScan scan : kJsonScans) {
                    DecodeBudget budget{DecodeLimits()};
                    StringSink out;
                    JsonDecoder decoder(out, budget, 0, scan);
                    feed(decoder, in, 0);
                    text[scanIndex(scan)] = out.text;
                    notes[scanIndex(scan)] = budget.notes();
                }
                for (int k : {1, 2}) {
                    ASSERT_EQ(text[k], text[0])
                        << "byte " << byte << " in " << context << " pad " << pad << " scan " << k;
                    ASSERT_EQ(notes[k], notes[0]) << "byte " << byte << " in " << context;
                }
                (notes[0].empty() ? clean : noted) += 1;
            }
        }
    }
    // Bytes of every kind were met: some read cleanly, some sent the rest raw.
    EXPECT_GT(clean, 32u * 100);
    EXPECT_GT(noted, 32u * 100);
}

TEST(JsonDecoderTest, LongDocumentsDecodeToTheirValues) {
    // The block scan on realistic records, with tokens placed across its
    // blocks' ends by the padding in front.
    const std::string record =
        R"({"id":851365707,"name":"customer 59641 status review total","price":7143.69,)"
        R"("tags":["city","quantity"],"ok":true,"n":null,"f":false,"e":"a\nb"})";
    const std::string values =
        "id\n851365707\nname\ncustomer 59641 status review total\nprice\n7143.69\n"
        "tags\ncity\nquantity\nok\nn\nf\ne\na\nb\n";
    for (size_t pad = 0; pad < 64; ++pad) {
        std::string in = "[" + std::string(pad, ' ');
        std::string expected;
        for (int k = 0; k < 5; ++k) {
            in += (k ? "," : "") + record;
            expected += values;
        }
        in += "]";
        EXPECT_EQ(decode("application/json", "", in), expected) << "pad " << pad;
    }
}

TEST(JsonDecoderTest, DocumentsLongerThanItsBufferDecodeToTheirValues) {
    // Records with forms, escapes and literals, many buffers long, so that
    // both decoders' buffers fill at every kind of place: what each record
    // decodes to (strings and numbers read as forms) is known on its own.
    struct Record {
        std::string json;
        std::string values;
    };
    const std::vector<Record> records = {
        {R"({"id":851365707,"name":"customer status review"})",
         "id\n851365707\nname\ncustomer status review\n"},
        {R"({"q":"a=1&v=4111%201111+x"})", "q\na=1\nv=4111 1111 x\n"},
        {R"({"pem":"line one\nline two\u00e9"})", "pem\nline one\nline two\xC3\xA9\n"},
        {R"({"p":"100%","r":"%4"})", "p\n100%\nr\n%4\n"},
        {R"({"n":-1.5e+3,"t":true,"f":false,"z":null})", "n\n-1.5e 3\nt\nf\nz\n"},
        {R"({"u":"%\u00341"})", "u\nA\n"},
        {R"({"long":")" + std::string(70, 'x') + R"("})", "long\n" + std::string(70, 'x') + "\n"},
        {R"({"w":"a\"b\\c"})", "w\na\"b\\c\n"},
        {R"({ "s" : [ 1 , 2 ] })", "s\n1\n2\n"},
    };
    Lcg random(23);
    for (size_t pad : {0, 1, 31, 63}) {
        std::string in = "[" + std::string(pad, ' ');
        std::string expected;
        for (int k = 0; k < 600; ++k) {
            const Record& r = records[random.below(static_cast<uint32_t>(records.size()))];
            in += (k ? "," : "") + r.json;
            expected += r.values;
        }
        in += "]";
        ASSERT_GT(expected.size(), 3u * 4096);
        for (JsonScan scan : kJsonScans) {
            for (size_t chunk : {0, 1, 63, 4096, 4097}) {
                DecodeBudget budget{DecodeLimits()};
                StringSink out;
                JsonDecoder decoder(out, budget, 0, scan);
                feed(decoder, in, chunk);
                ASSERT_EQ(out.text, expected)
                    << "pad " << pad << " chunk " << chunk << " scan " << scanIndex(scan);
                ASSERT_EQ(out.finishes, 1);
                ASSERT_TRUE(budget.notes().empty());
            }
        }
    }
}

TEST(JsonDecoderTest, StringsDecodeAsTheWholeOutputFormDecoded) {
    // Well-formed arrays of strings and numbers with form escapes, '+' and
    // '&' near and far from each other, at string and buffer ends and made
    // by JSON escapes: the strings' nested form decoding writes what one
    // form decoder over the un-nested output writes.
    const std::vector<std::string> pieces = {"\",\"",
                                             "\",1e+5,\"",
                                             "\",-2.5,\"",
                                             std::string(70, 'p'),
                                             std::string(200, 'q'),
                                             "plain text ",
                                             "%",
                                             "%4",
                                             "%41",
                                             "%%41",
                                             "%g1",
                                             "+",
                                             "&",
                                             "a=1&b=2+3",
                                             "\\u0025",
                                             "\\u00254",
                                             "\\n"};
    size_t formed = 0;
    for (const std::string& content : generated(pieces, 8, 30000, 29)) {
        const std::string in = "[\"" + content + "\"]";
        DecodeBudget plainBudget{DecodeLimits()};
        StringSink plain;
        JsonDecoder unnested(plain, plainBudget, DecodeLimits::kDefaultMaxNesting - 1);
        feed(unnested, in, 0);
        const std::string expected = formReference(plain.text, FormDecoder::Mode::kForm);
        formed += expected != plain.text ? 1 : 0;
        for (JsonScan scan : kJsonScans) {
            for (size_t chunk : {0, 1, 63, 4097}) {
                DecodeBudget budget{DecodeLimits()};
                StringSink out;
                JsonDecoder decoder(out, budget, 0, scan);
                feed(decoder, in, chunk);
                ASSERT_EQ(out.text, expected) << "chunk " << chunk << " scan " << scanIndex(scan);
                ASSERT_EQ(out.finishes, 1);
                ASSERT_TRUE(budget.notes().empty());
            }
        }
    }
    EXPECT_GT(formed, 0u);
}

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

TEST(JsonDecoderTest, PassesMalformedJsonOnRawFromTheFault) {
    std::vector<std::string> notes;
    EXPECT_EQ(decode("application/json", "", R"({"a":"x", card 4111-1111})", &notes),
              "a\nx\ncard 4111-1111}");
    EXPECT_EQ(notes, std::vector<std::string>{"json: malformed, scanned raw"});
}

TEST(JsonDecoderTest, TypesCountAsJson) {
    for (const char* t : {"application/json", "text/json", "application/vnd.api+json",
                          "Application/JSON; charset=UTF-8", "application/x-ndjson"}) {
        EXPECT_TRUE(MediaType::parse(t).isJson()) << t;
    }
    EXPECT_FALSE(MediaType::parse("application/jsonp").isJson());
}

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

TEST(MultipartDecoderTest, DelimiterSearchWritesWhatByteWiseMatchingWrites) {
    // Bodies full of CRs, delimiter prefixes and near misses, parts of every
    // kind, split anywhere (a delimiter's CR or LF at every offset of the
    // search's 32-byte steps and of the chunks); and boundaries with a CR in
    // them, which only the byte-wise matching handles.
    const std::vector<std::string> pieces = {
        "\r\n--Qb\r\n",
        "\r\n--Qb--\r\n",
        "\r\n--Q",
        "\r\n--",
        "\r\n-",
        "\r\r\n--Qb",
        "\r",
        "\n",
        "--Qb\r\n",
        "\r\n\r\n",
        "Content-Type: application/json\r\n",
        "Content-Type: application/x-www-form-urlencoded\r\n",
        "Content-Disposition: form-data; name=\"f\"; filename=\"a.bin\"\r\n",
        "{\"k\":\"v%41\"}",
        "a=1&b=%42",
        "plain text ",
        std::string(80, 'z'),
        "\r\n--Qbx",
        "\rQb\r\n-"};
    const size_t chunks[] = {0, 1, 2, 5, 9, 33, 64, 100};
    for (const std::string& boundary : {std::string("Qb"), std::string("Q\rb")}) {
        for (const std::string& generatedBody : generated(pieces, 300, 500, 5)) {
            std::string body = generatedBody;
            if (boundary != "Qb") {
                for (size_t at = 0; (at = body.find("Qb", at)) != std::string::npos; at += 3) {
                    body.replace(at, 2, boundary);
                }
            }
            std::string expected;
            std::vector<std::string> expectedNotes;
            for (bool search : {false, true}) {
                for (size_t chunk : chunks) {
                    DecodeBudget budget{DecodeLimits()};
                    StringSink out;
                    quarl_agent::MultipartDecoder decoder(boundary, out, budget, 0);
                    decoder.setDelimiterSearchForTesting(search);
                    feed(decoder, body, chunk);
                    if (!search && chunk == 0) {
                        expected = out.text;
                        expectedNotes = budget.notes();
                        continue;
                    }
                    ASSERT_EQ(out.text, expected) << "body " << body << " chunk " << chunk;
                    ASSERT_EQ(budget.notes(), expectedNotes) << "body " << body;
                    ASSERT_EQ(out.finishes, 1);
                }
            }
        }
    }
}

TEST(MultipartDecoderTest, PartHeadersPastTheCapAreScannedRaw) {
    // Headers whose last line break is the byte past the cap still make a
    // part; one byte more, and they are written raw, the part with them.
    const size_t cap = quarl_agent::MultipartDecoder::kMaxPartHeaderBytes;
    for (size_t size : {cap - 1, cap, cap + 1, cap + 2, cap + 3}) {
        const std::string prefix = "Content-Disposition: form-data; name=\"";
        const std::string name(size - prefix.size() - 5, 'n');
        const std::string headers = prefix + name + "\"\r\n\r\n";
        ASSERT_EQ(headers.size(), size);
        const std::string body = "--B\r\n" + headers + "value\r\n--B--\r\n";
        std::vector<std::string> notes;
        const std::string out = decode("multipart/form-data; boundary=B", "", body, &notes);
        if (size <= cap + 1) {
            // (the epilogue's line break is passed on raw)
            EXPECT_TRUE(out == name + "\nvalue\n\r\n") << size;
            EXPECT_TRUE(notes.empty()) << size;
        } else {
            EXPECT_TRUE(out == headers + "value\n\r\n") << size;
            EXPECT_EQ(notes,
                      std::vector<std::string>{"multipart: part headers too long, scanned raw"})
                << size;
        }
    }
}

TEST(MultipartDecoderTest, ScansABodyWithTheWrongBoundaryRaw) {
    EXPECT_EQ(decode("multipart/form-data; boundary=Other", "", kMultipart), kMultipart);
    std::vector<std::string> notes;
    EXPECT_EQ(decode("multipart/form-data", "", kMultipart, &notes), kMultipart);
    EXPECT_EQ(notes, std::vector<std::string>{"multipart: no boundary, scanned raw"});
}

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

TEST(InflateDecoderTest, UndoesEncodingsInReverseOrderThenTheType) {
    const std::string form = "a=1&card=4111%201111";
    const std::string body =
        compress(compress(form, quarl_agent_test::kZlibBits), quarl_agent_test::kGzipBits);
    EXPECT_EQ(decode("application/x-www-form-urlencoded", "deflate, gzip", body),
              "a=1\ncard=4111 1111");
}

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
    ASSERT_LT(bomb.size(), 100u * 1024);
    DecodeLimits limits;
    limits.maxInflatedBytes = 1u << 20;
    DecodeBudget budget(limits);
    StringSink sink;
    BodyDecoder decoder("", "gzip", sink, budget, 0);
    feed(decoder, bomb, 4096);
    EXPECT_EQ(sink.text.size(), 1u << 20);
    EXPECT_TRUE(budget.limitReached());
    EXPECT_EQ(budget.notes(), std::vector<std::string>{"limit: decoded size"});
}

TEST(InflateDecoderTest, CapsNesting) {
    // Ten gzip layers with a nesting cap of 4: the layers past the cap are
    // not undone, and the cap is recorded.
    std::string body = "card=4111111111111111";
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
    EXPECT_NE(sink.text, "card=4111111111111111");
}

}  // namespace

namespace {

using quarl_agent_test::utf16;

TEST(TranscodeDecoderTest, ReadsUtf16ByMarkOrZerosAndTheCharsetsATypeNames) {
    const std::string csv = "name,card,expiry\r\nAda,4111111111111111,12/29\r\n";
    const std::string euro = "\xE2\x82\xAC";
    const struct {
        const char* type;
        std::string body;
        std::string text;
    } cases[] = {
        {"text/csv", utf16(csv, false, true), csv},
        {"text/csv", utf16(csv, true, true), csv},
        {"text/plain", utf16(csv, false, false), csv},  // by its zero bytes alone
        {"application/octet-stream", utf16(csv, true, false), csv},
        {"text/csv; charset=UTF-16", utf16(csv, false, true), csv},
        {"text/csv; charset=utf-16", utf16(csv, true, false), csv},  // no mark: big-endian
        {"text/csv; charset=\"utf-16le\"", utf16("ab", false, false), "ab"},
        {"text/plain; charset=windows-1252", "10\x80 caf\xE9 \x93q\x94",
         "10" + euro +
             " caf\xC3\xA9 "
             "\xE2\x80\x9Cq\xE2\x80\x9D"},
        {"text/plain; charset=ISO-8859-1", "caf\xE9", "caf\xC3\xA9"},
        // Surrogate pairs, and a lone surrogate as U+FFFD.
        {"text/plain; charset=utf-16le", std::string("\x3D\xD8\x00\xDE\x41\x00\x00\xD8", 8),
         "\xF0\x9F\x98\x80" + std::string("A") + "\xEF\xBF\xBD"},
        // A JSON body in UTF-16 is transcoded before its strings are read.
        {"application/json; charset=utf-16", utf16("{\"card\":\"4111\"}", false, true),
         "card\n4111\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.type, "", c.body), c.text) << c.type;
    }
}

TEST(TranscodeDecoderTest, LeavesUtf8AndBinaryAsTheyAre) {
    // Binary with zeros in both halves of its code units, UTF-8, and a
    // short body: unchanged; an unknown charset is noted and left as is.
    std::string binary;
    for (int k = 0; k < 200; ++k) {
        binary += std::string("\x05\x00\x00\x00\x41\x00\x42\x43", 8);
    }
    EXPECT_EQ(decode("application/octet-stream", "", binary), binary);
    // UTF-16-like only in its first bytes: decided over the same opening
    // bytes in every chunking, so left as it is in all of them.
    const std::string opening = utf16("abcdefgh", false, false) + std::string(60, '\0');
    EXPECT_EQ(decode("application/octet-stream", "", opening), opening);
    EXPECT_EQ(decode("text/plain; charset=utf-8", "", "caf\xC3\xA9"), "caf\xC3\xA9");
    std::vector<std::string> notes;
    EXPECT_EQ(decode("text/plain; charset=koi8-r", "", "\xC1\xC2", &notes), "\xC1\xC2");
    EXPECT_EQ(notes, std::vector<std::string>{"charset koi8-r: not decodable, scanned as it is"});
}

}  // namespace

namespace {

using quarl_agent_test::base64;

TEST(EmbeddedBase64DecoderTest, ReadsAttachmentsAndDataUrlsInJsonAndFormsLikeFileBodies) {
    std::string csv = "name,card,expiry\n";
    while (csv.size() < 400) {
        csv += "Ada,4111111111111111,12/29\n";
    }
    const std::string attachment = base64(csv);
    ASSERT_GE(attachment.size(), quarl_agent::EmbeddedBase64Decoder::kMinAttachment);
    const std::string json = "{\"name\":\"report.csv\",\"content\":\"" + attachment + "\"}";
    EXPECT_EQ(decode("application/json", "", json), "name\nreport.csv\ncontent\n\n" + csv + "\n\n");
    // In a form, the base64's '+', '/' and '=' arrive percent-encoded.
    std::string field;
    for (char c : attachment) {
        field += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    }
    EXPECT_EQ(decode("application/x-www-form-urlencoded", "", "a=1&file=" + field + "&b=2"),
              "a=1\nfile=\n" + csv + "\n\nb=2");
    // A data URL of any length, read by the type it names: text, JSON
    // (whose strings are read), UTF-16 text.
    const struct {
        std::string url;
        std::string text;
    } urls[] = {
        {"data:text/plain;base64," + base64("4111111111111111"), "4111111111111111"},
        {"data:application/json;base64," + base64("{\"k\":\"v\"}"), "k\nv\n"},
        {"data:text/plain;charset=utf-16le;base64," + base64(std::string("4\0001\0", 4)), "41"},
        {"DATA:;BASE64," + base64("ok"), "ok"},
    };
    for (const auto& u : urls) {
        EXPECT_EQ(decode("application/json", "", "[\"" + u.url + "\"]"),
                  u.url.substr(0, u.url.find(',') + 1) + "\n" + u.text + "\n\n")
            << u.url;
    }
}

TEST(EmbeddedBase64DecoderTest, LeavesShortBase64AndOtherTextAsItIs) {
    const std::string shortRun = base64("short secret 4111");
    const std::string text = "{\"t\":\"" + shortRun + "\",\"u\":\"data:text/plain,4111\",\"n\":12}";
    EXPECT_EQ(decode("application/json", "", text),
              "t\n" + shortRun + "\nu\ndata:text/plain,4111\nn\n12\n");
    // A text body is not searched for base64.
    const std::string raw = std::string(300, 'A');
    EXPECT_EQ(decode("text/plain", "", raw), raw);
}

}  // namespace

namespace {

TEST(HtmlTextDecoderTest, DropsTagsAndDecodesCharacterReferences) {
    const struct {
        const char* html;
        const char* text;
    } cases[] = {
        {"<p>Card 4111&nbsp;1111&#160;1111&#xA0;1111</p>", "\nCard 4111 1111 1111 1111\n"},
        {"41<b>11</b>-11<span>11</span>&#45;1111&#x2d;1111", "4111-1111-1111-1111"},
        {"a&amp;b &lt;x&gt; &quot;q&quot; &apos;s&#39;", "a&b <x> \"q\" 's'"},
        {"4111&shy;1111&#8203;1111&zwj;1111", "4111111111111111"},
        {"caf&eacute; &euro;5 &#128512;",
         "caf\xC3\xA9 \xE2\x82\xAC"
         "5 \xF0\x9F\x98\x80"},
        {"&#52;&#49;11 &#x34", "4111 4"},  // a numeric reference may end without ';'
        {"a & b &unknown; &amp &x", "a & b &unknown; &amp &x"},
        {"line<br>next<br/>last<div>block</div>", "line\nnext\nlast\nblock\n"},
        {"<tr><td>Ada</td><td>4111</td></tr>", "\n Ada  4111 \n"},
        {"1 < 2 and 3 <4", "1 < 2 and 3 <4"},
        {"<input name=\"card\" value=\"4111 1111 1111 1111\">", " \ncard\n\n4111 1111 1111 1111\n"},
        {"<input value=4111111111111111 type=text>", " \n4111111111111111\n\ntext\n"},
        {"<a title='x &amp; y'>z</a>", "\nx & y\nz"},
        {"<!-- note --><script>var k=\"4111\";</script>", "var k=\"4111\";"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode("text/html; charset=utf-8", "", c.html), c.text) << c.html;
    }
    // In a multipart part, and in another charset.
    EXPECT_EQ(decode("text/html; charset=windows-1252", "", "<p>caf\xE9&nbsp;\x80</p>"),
              "\ncaf\xC3\xA9 \xE2\x82\xAC\n");
}

}  // namespace
