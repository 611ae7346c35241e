// Content Analysis requests judged by a policy: what is answered (results per
// tag, triggered rules and their actions), what is recorded, the sources, the
// content types of files, on_limit for unreadable and expired content, and
// the reading of the browsers' messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/contentanalysis/ChromeToAgentReader.h"
#include "agent/contentanalysis/ContentAnalysisDecider.h"
#include "engine/PolicyEngine.h"

namespace {

using quarl_agent::Action;
using quarl_agent::ChromeToAgentReader;
using quarl_agent::ContentAnalysisDecider;
using quarl_agent::PolicyEngine;
namespace sdk = content_analysis::sdk;
using TriggeredRule = sdk::ContentAnalysisResponse::Result::TriggeredRule;

// The tests lean on the gaps in this policy. "cards" names its sources and leaves out copies and
// downloads, so a copied card passes. "falcon" also looks at file names. "falcon" and "mail" have
// no name, so their ID is expected in its place, as in "falcon/falcon". on_limit decides for
// content that cannot be read to its end.
const char kPolicy[] = R"(
[limits]
on_limit = "block"

[[rules]]
id = "cards"
name = "Payment cards"
detector = "card"
action = "block"
sources = ["paste", "upload", "print"]

[[rules]]
id = "falcon"
detector = "keywords"
words = ["falcon"]
action = "warn"
scopes = ["body", "filename"]

[[rules]]
id = "mail"
detector = "email"
action = "report"
)";

// Passes the Luhn check: the doubled digits give 8 + 7 * 2 = 22, the others 8, and 30 divides by
// 10. Tests also search the decision lines for it, to show that the number itself is not recorded.
const std::string kCard = "4111111111111111";

// Loaded at the first call and then shared by the tests, which dereference it unchecked, so
// kPolicy has to stay loadable.
std::shared_ptr<const PolicyEngine> engine() {
    static const auto e = PolicyEngine::load(kPolicy, "ca.toml");
    return e;
}

// Bytes handed out in chunks of a fixed size, failing after `failAfter`.
class ChunkSource : public quarl_agent::ContentSource {
  public:
    ChunkSource(std::string bytes, size_t chunk, size_t failAfter = SIZE_MAX)
        : bytes_(std::move(bytes)), chunk_(chunk), failAfter_(failAfter) {}
    bool read(uint8_t* buffer, size_t capacity, size_t& got) override {
        // The limit is checked only between reads, so a chunk that crosses it is still handed out
        // whole. With failAfter 65536 and chunks of 65536, the first read succeeds and the second
        // fails.
        if (at_ >= failAfter_) {
            return false;
        }
        // At the end of the bytes this is 0 and the call still returns true: an empty successful
        // read means the end, false means an error.
        got = std::min({capacity, chunk_, bytes_.size() - at_});
        std::copy(bytes_.begin() + at_, bytes_.begin() + at_ + got, buffer);
        at_ += got;
        // Counts successful reads only, with the empty one at the end included.
        ++reads;
        return true;
    }
    int reads = 0;

  private:
    std::string bytes_;
    size_t chunk_;
    size_t failAfter_;
    size_t at_ = 0;
};

// The token, user action ID and URL set here are the values the tests look for in responses and
// decision lines, so a change here has to be made there too.
sdk::ContentAnalysisRequest textRequest(const std::string& text,
                                        sdk::AnalysisConnector connector = sdk::BULK_DATA_ENTRY) {
    sdk::ContentAnalysisRequest r;
    r.set_request_token("tok-1");
    r.set_analysis_connector(connector);
    r.set_text_content(text);
    r.set_user_action_id("ua-1");
    r.set_reason(sdk::ContentAnalysisRequest::CLIPBOARD_PASTE);
    r.mutable_request_data()->set_url("https://chat.example/room");
    return r;
}

// Flattens one result into pairs of action and "id/name", in the order of the response, so that a
// comparison also checks the order of the rules. The result index must be below results_size().
std::vector<std::pair<TriggeredRule::TriggeredAction, std::string>> rulesOf(
    const sdk::ContentAnalysisResponse& response, int result = 0) {
    std::vector<std::pair<TriggeredRule::TriggeredAction, std::string>> out;
    for (const auto& t : response.results(result).triggered_rules()) {
        out.emplace_back(t.action(), t.rule_id() + "/" + t.rule_name());
    }
    return out;
}

// Each case runs one text through one connector. The verdict is the strongest action among the
// rules that fired, while the response lists them all: a keyword and an address together give the
// verdict warn, with both the WARN and the REPORT_ONLY rule listed.
TEST(ContentAnalysisDeciderTest, AnswersEachSourceWithTheRulesThatFired) {
    struct Case {
        const char* name;
        std::string text;
        sdk::AnalysisConnector connector;
        Action verdict;
        std::vector<std::pair<TriggeredRule::TriggeredAction, std::string>> rules;
        const char* source;
    } cases[] = {
        {"pasted card",
         "pay " + kCard,
         sdk::BULK_DATA_ENTRY,
         Action::kBlock,
         {{TriggeredRule::BLOCK, "cards/Payment cards"}},
         "paste"},
        {"pasted plain text", "hello there", sdk::BULK_DATA_ENTRY, Action::kAllow, {}, "paste"},
        {"copied card: no card rule judges copies",
         kCard,
         sdk::DATA_COPIED,
         Action::kAllow,
         {},
         "copy"},
        {"warn keyword",
         "the falcon flies",
         sdk::FILE_ATTACHED,
         Action::kWarn,
         {{TriggeredRule::WARN, "falcon/falcon"}},
         "upload"},
        {"report and warn both listed",
         "falcon a@b.example",
         sdk::FILE_DOWNLOADED,
         Action::kWarn,
         {{TriggeredRule::WARN, "falcon/falcon"}, {TriggeredRule::REPORT_ONLY, "mail/mail"}},
         "download"},
        {"no connector: text is a paste",
         kCard,
         sdk::ANALYSIS_CONNECTOR_UNSPECIFIED,
         Action::kBlock,
         {{TriggeredRule::BLOCK, "cards/Payment cards"}},
         "paste"},
    };
    for (const Case& c : cases) {
        // Pasted text travels inside the request, so there is no content source to pass, and the
        // empty last argument means that nothing stops the scan.
        const auto out = ContentAnalysisDecider::decide(*engine(), textRequest(c.text, c.connector),
                                                        nullptr, {});
        EXPECT_TRUE(out.answer) << c.name;
        EXPECT_EQ(out.verdict, c.verdict) << c.name;
        EXPECT_EQ(out.response.request_token(), "tok-1") << c.name;
        // An assertion that ends the test, because results(0) is read right below.
        ASSERT_EQ(out.response.results_size(), 1) << c.name;
        // The request names no tag, and the single result is still labelled "dlp".
        EXPECT_EQ(out.response.results(0).tag(), "dlp") << c.name;
        EXPECT_EQ(out.response.results(0).status(), sdk::ContentAnalysisResponse::Result::SUCCESS)
            << c.name;
        EXPECT_EQ(rulesOf(out.response), c.rules) << c.name;
        EXPECT_NE(out.decisionLine.find(std::string("\"source\":\"") + c.source + "\""),
                  std::string::npos)
            << out.decisionLine;
        EXPECT_EQ(out.decisionLine.find(kCard), std::string::npos) << out.decisionLine;
    }
}

TEST(ContentAnalysisDeciderTest, AnswersOneResultPerTagAndRecordsTheRequest) {
    auto request = textRequest("x " + kCard);
    request.add_tags("dlp");
    request.add_tags("malware");
    request.mutable_request_data()->set_digest("ab12");
    const auto out = ContentAnalysisDecider::decide(*engine(), request, nullptr, {});
    ASSERT_EQ(out.response.results_size(), 2);
    EXPECT_EQ(out.response.results(1).tag(), "malware");
    // The content is judged once for the request, not per tag: "malware" gets the same rules as
    // "dlp".
    EXPECT_EQ(rulesOf(out.response, 1), rulesOf(out.response, 0));
    for (const char* field :
         {"\"kind\":\"request\"", "\"requestToken\":\"tok-1\"", "\"userActionId\":\"ua-1\"",
          "\"requestReason\":\"CLIPBOARD_PASTE\"", "\"digest\":\"ab12\"",
          "\"url\":\"https://chat.example/room\"", "\"verdict\":\"block\"",
          "\"preview\":\"****1111\"", "\"status\":\"success\""}) {
        // The preview keeps the last four digits only, so 4111111111111111 is recorded as
        // ****1111.
        EXPECT_NE(out.decisionLine.find(field), std::string::npos) << field << out.decisionLine;
    }
    EXPECT_EQ(out.decisionLine.front(), '{');
    EXPECT_EQ(out.decisionLine.back(), '}');
    // A record has to stay on one line, since a line break inside it would split it in two for
    // whoever reads the log by lines.
    EXPECT_EQ(out.decisionLine.find('\n'), std::string::npos);
}

TEST(ContentAnalysisDeciderTest, ScansFilesInChunksByTheirTypeAndName) {
    // A card split across a chunk boundary, found in 7-byte reads.
    sdk::ContentAnalysisRequest request;
    request.set_request_token("f");
    request.set_analysis_connector(sdk::FILE_ATTACHED);
    request.set_file_path("C:\\x\\report.txt");
    request.mutable_request_data()->set_filename("falcon-plan.txt");
    // The 31 bytes come as four reads of 7 and one of 3. The card starts in the second read ("
    // 4111 1"), runs through the third ("111 111") and ends in the fourth ("1 1111 "), so it is
    // found only if the scan carries its state from read to read.
    ChunkSource file("numbers 4111 1111 1111 1111 end", 7);
    const auto out = ContentAnalysisDecider::decide(*engine(), request, &file, {});
    EXPECT_EQ(out.verdict, Action::kBlock);
    // The content holds no "falcon"; that rule fires on the file name alone. Both rules are
    // listed, and the block outweighs the warning in the verdict.
    EXPECT_EQ(rulesOf(out.response),
              (std::vector<std::pair<TriggeredRule::TriggeredAction, std::string>>{
                  {TriggeredRule::BLOCK, "cards/Payment cards"},
                  {TriggeredRule::WARN, "falcon/falcon"}}));
    // Five reads are needed to reach the last byte, so this shows that the scan went on after the
    // card was complete.
    EXPECT_GT(file.reads, 4);
    // The name itself matched a rule, so the record replaces it as a whole and not just the
    // matching word.
    EXPECT_NE(out.decisionLine.find("\"fileName\":\"[redacted]\""), std::string::npos);
    EXPECT_EQ(out.decisionLine.find("falcon-plan"), std::string::npos);
}

// Known leading bytes win over the extension: "%PDF-1.7" in notes.txt is a PDF. Otherwise the
// extension decides, in upper or lower case, and with neither the type falls back to
// application/octet-stream, for an empty file without a name too.
TEST(ContentAnalysisDeciderTest, TakesAFilesTypeFromItsContentThenItsName) {
    struct Case {
        std::string first;
        std::string name;
        std::string type;
    } cases[] = {
        {"%PDF-1.7\n", "notes.txt", "application/pdf"},
        {std::string("PK\x03\x04", 4), "a.bin", "application/zip"},
        {"{\"a\":1}", "data.JSON", "application/json"},
        {"plain", "report.docx",
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"plain", "noextension", "application/octet-stream"},
        {"", "", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContentAnalysisDecider::fileContentType(
                      reinterpret_cast<const uint8_t*>(c.first.data()), c.first.size(), c.name),
                  c.type)
            << c.name;
    }
}

TEST(ContentAnalysisDeciderTest, AppliesOnLimitToUnreadableAndExpiredContent) {
    sdk::ContentAnalysisRequest request;
    request.set_request_token("f");
    request.set_analysis_connector(sdk::FILE_DOWNLOADED);
    request.set_file_path("C:\\x");
    // No policy rule fired in these cases, so the response names the limit itself as the rule,
    // with the action that on_limit sets.
    const std::vector<std::pair<TriggeredRule::TriggeredAction, std::string>> onLimit = {
        {TriggeredRule::BLOCK, "on_limit/on_limit"}};

    // The first read delivers 65536 bytes and the second fails, which is where the count in the
    // expected message comes from.
    ChunkSource failing(std::string(200000, 'a'), 65536, 65536);
    auto out = ContentAnalysisDecider::decide(*engine(), request, &failing, {});
    EXPECT_EQ(out.verdict, Action::kBlock);
    EXPECT_EQ(rulesOf(out.response), onLimit);
    EXPECT_NE(out.decisionLine.find("content unreadable after 65536 bytes"), std::string::npos)
        << out.decisionLine;

    ChunkSource slow(std::string(300000, 'a'), 65536);
    int polls = 0;
    // The first poll lets the scan go on and the second ends it, so the request expires with part
    // of the content already read.
    out = ContentAnalysisDecider::decide(*engine(), request, &slow, [&] {
        return ++polls >= 2 ? ContentAnalysisDecider::Stop::kExpired
                            : ContentAnalysisDecider::Stop::kNone;
    });
    // Expiry still gets an answer, unlike a cancellation.
    EXPECT_TRUE(out.answer);
    EXPECT_EQ(rulesOf(out.response), onLimit);
    EXPECT_NE(out.decisionLine.find("expired"), std::string::npos) << out.decisionLine;
    // All 300000 bytes would take five reads, four of 65536 and one of 37856. Fewer than five
    // shows that the scan stopped early.
    EXPECT_LT(slow.reads, 5);
}

// The callback cancels at its first poll. The outcome then carries no answer to send, but the
// decision line is still written and keeps the user action ID, so the cancelled request can be
// traced.
TEST(ContentAnalysisDeciderTest, CancelledRequestsAreRecordedWithoutAnAnswer) {
    const auto out = ContentAnalysisDecider::decide(
        *engine(), textRequest(std::string(200000, 'x') + kCard), nullptr,
        [] { return ContentAnalysisDecider::Stop::kCancelled; });
    EXPECT_FALSE(out.answer);
    EXPECT_NE(out.decisionLine.find("\"verdict\":\"cancelled\""), std::string::npos);
    EXPECT_NE(out.decisionLine.find("\"userActionId\":\"ua-1\""), std::string::npos);
    EXPECT_EQ(out.decisionLine.find(kCard), std::string::npos);
}

// For content that could not be opened at all: the caller supplies the reason and nothing is
// scanned. The reason goes into the decision line, and each requested tag gets its own FAILURE
// result.
TEST(ContentAnalysisDeciderTest, FailureAnswersEveryTagWithFailureAndSaysWhy) {
    sdk::ContentAnalysisRequest request;
    request.set_request_token("f");
    request.add_tags("dlp");
    request.add_tags("other");
    request.set_file_path("C:\\nope");
    request.mutable_request_data()->set_url("https://x.example/?card=" + kCard);
    const auto out = ContentAnalysisDecider::failure(*engine(), request, "cannot open: error 5");
    ASSERT_EQ(out.response.results_size(), 2);
    for (const auto& r : out.response.results()) {
        EXPECT_EQ(r.status(), sdk::ContentAnalysisResponse::Result::FAILURE);
        // on_limit is not applied here, although the policy sets it to block: a failure lists no
        // rules, whereas content that breaks off while being read is answered with the on_limit
        // rule.
        EXPECT_EQ(r.triggered_rules_size(), 0);
    }
    EXPECT_NE(out.decisionLine.find("cannot open: error 5"), std::string::npos);
    EXPECT_NE(out.decisionLine.find("\"status\":\"failure\""), std::string::npos);
    // The URL carries the card, so request details have to be redacted even when no content was
    // judged.
    EXPECT_EQ(out.decisionLine.find(kCard), std::string::npos) << out.decisionLine;
}

TEST(ContentAnalysisDeciderTest, RecordsAcknowledgements) {
    sdk::ContentAnalysisAcknowledgement ack;
    ack.set_request_token("tok-9");
    ack.set_status(sdk::ContentAnalysisAcknowledgement::TOO_LATE);
    ack.set_final_action(sdk::ContentAnalysisAcknowledgement::BLOCK);
    // The last argument comes out as "known" and tells whether the acknowledged token belongs to a
    // request that was seen.
    const std::string line = ContentAnalysisDecider::ackLine(*engine(), ack, false);
    for (const char* field :
         {"\"kind\":\"ack\"", "\"requestToken\":\"tok-9\"", "\"finalAction\":\"BLOCK\"",
          "\"status\":\"TOO_LATE\"", "\"known\":false"}) {
        EXPECT_NE(line.find(field), std::string::npos) << field << line;
    }
    // An identifier that holds a secret is not written out, in either line.
    ack.set_request_token("tok " + kCard);
    // The whole token is replaced, not only the digits in it.
    EXPECT_NE(ContentAnalysisDecider::ackLine(*engine(), ack, true)
                  .find("\"requestToken\":\"[redacted]\""),
              std::string::npos);
    auto request = textRequest("plain");
    request.set_request_token("tok " + kCard);
    request.set_user_action_id(kCard);
    const auto out = ContentAnalysisDecider::decide(*engine(), request, nullptr, {});
    // Redaction is for the record only. The response has to repeat the token unchanged, or the
    // client could not match it to its request.
    EXPECT_EQ(out.response.request_token(), "tok " + kCard);  // answered as asked
    EXPECT_EQ(out.decisionLine.find(kCard), std::string::npos) << out.decisionLine;
    EXPECT_NE(out.decisionLine.find("\"userActionId\":\"[redacted]\""), std::string::npos);
}

std::string serialized(const sdk::ChromeToAgent& m) {
    std::string bytes;
    m.SerializeToString(&bytes);
    return bytes;
}

// A message is accepted when it parses and holds exactly one of request, ack and cancel, and a
// request also needs a token and content. Failures are told apart by a part of the error text, so
// rewording an error in the reader means changing this table.
TEST(ChromeToAgentReaderTest, AcceptsOneWellFormedPartAndSaysWhatIsWrongOtherwise) {
    sdk::ChromeToAgent request;
    request.mutable_request()->set_request_token("t");
    request.mutable_request()->set_text_content("hi");
    sdk::ChromeToAgent ack;
    ack.mutable_ack()->set_request_token("t");
    sdk::ChromeToAgent cancel;
    cancel.mutable_cancel()->set_user_action_id("u");
    sdk::ChromeToAgent both = request;
    both.mutable_cancel()->set_user_action_id("u");
    sdk::ChromeToAgent noToken;
    noToken.mutable_request()->set_text_content("hi");
    sdk::ChromeToAgent noContent;
    noContent.mutable_request()->set_request_token("t");
    // Field 1 (request), length-delimited, declaring 5 bytes of which 2 follow.
    const std::string truncated("\x0a\x05\x2a\x01", 4);
    // An unknown field (number 99, varint) before a valid request is skipped.
    const std::string unknown = std::string("\x98\x06\x01", 3) + serialized(request);
    // Zero bytes are a valid protobuf message without fields, so the empty case fails on the
    // number of parts, "not 0", and not on parsing. The garbage case does fail to parse: five 0xff
    // bytes are a varint that never ends.
    struct Case {
        const char* name;
        std::string bytes;
        ChromeToAgentReader::Kind kind;
        const char* error;
    } cases[] = {
        {"request", serialized(request), ChromeToAgentReader::Kind::kRequest, ""},
        {"ack", serialized(ack), ChromeToAgentReader::Kind::kAck, ""},
        {"cancel", serialized(cancel), ChromeToAgentReader::Kind::kCancel, ""},
        {"unknown field skipped", unknown, ChromeToAgentReader::Kind::kRequest, ""},
        {"two parts", serialized(both), ChromeToAgentReader::Kind::kInvalid, "exactly one"},
        {"empty", "", ChromeToAgentReader::Kind::kInvalid, "not 0"},
        {"no token", serialized(noToken), ChromeToAgentReader::Kind::kInvalid,
         "without a request_token"},
        {"no content", serialized(noContent), ChromeToAgentReader::Kind::kInvalid,
         "without content"},
        {"truncated", truncated, ChromeToAgentReader::Kind::kInvalid, "do not parse"},
        {"garbage", "\xff\xff\xff\xff\xff", ChromeToAgentReader::Kind::kInvalid, "do not parse"},
    };
    for (const Case& c : cases) {
        sdk::ChromeToAgent m;
        std::string error;
        EXPECT_EQ(ChromeToAgentReader::read(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                            c.bytes.size(), 1024, m, error),
                  c.kind)
            << c.name;
        // An accepted case expects the empty string, which find locates in any text, so those
        // cases are decided by the kind above.
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    }
    // One byte over the cap. These bytes would not parse either: each pair "xx" reads as a varint
    // field, and the odd last byte is a tag without a value. The error naming the cap therefore
    // shows that the size is checked before parsing.
    const std::string big(1025, 'x');
    sdk::ChromeToAgent m;
    std::string error;
    EXPECT_EQ(ChromeToAgentReader::read(reinterpret_cast<const uint8_t*>(big.data()), big.size(),
                                        1024, m, error),
              ChromeToAgentReader::Kind::kInvalid);
    EXPECT_NE(error.find("over the cap of 1024"), std::string::npos) << error;
}

}  // namespace
