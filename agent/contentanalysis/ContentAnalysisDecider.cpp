/*
 * Turns one request into a scan, and the scan's decision into a response and a JSON record line.
 * decide() reads the first chunk to learn the content type, starts the scan, lets feed() pass on
 * the rest while polling for a stop, and hands the finished decision to answer(). failure() and
 * cancelled() run the same scan with no content, just to get the URL and file name in their
 * redacted form. The three outcomes share recordedFields(), so their lines carry the same request
 * fields. No state is kept between calls.
 */
#include "agent/contentanalysis/ContentAnalysisDecider.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/PolicyEngine.h"
#include "engine/RequestScan.h"
#include "engine/policy/DecisionFormatter.h"
#include "engine/policy/Redactor.h"
#include "util/Date.h"
#include "util/JsonText.h"

namespace quarl_agent {

namespace sdk = content_analysis::sdk;
using TriggeredRule = sdk::ContentAnalysisResponse::Result::TriggeredRule;
using Result = sdk::ContentAnalysisResponse::Result;

namespace {

// Stands as both id and name of a triggered rule when no rule hit accounts for the verdict.
constexpr const char* kOnLimitRule = "on_limit";

// The size is stored, so the comparison covers exactly the signature and never the literal's
// terminating zero.
struct Magic {
    const char* bytes;
    size_t size;
    const char* type;
};
constexpr Magic kMagics[] = {
    {"%PDF-", 5, "application/pdf"},
    {"PK\x03\x04", 4, "application/zip"},
    {"\x1f\x8b", 2, "application/gzip"},
    {"{\\rtf", 5, "application/rtf"},
};

struct Extension {
    const char* suffix;
    const char* type;
};
// Suffixes must be in lower case here: endsWithIgnoringCase() lowers the file name's letters but
// not the suffix's.
constexpr Extension kExtensions[] = {
    {".txt", "text/plain"},
    {".csv", "text/csv"},
    {".log", "text/plain"},
    {".md", "text/plain"},
    {".json", "application/json"},
    {".xml", "application/xml"},
    {".html", "text/html"},
    {".htm", "text/html"},
    {".pdf", "application/pdf"},
    {".zip", "application/zip"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".odt", "application/vnd.oasis.opendocument.text"},
    {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
};

// Lowers ASCII letters only, independent of the locale. For "REPORT.PDF" and ".pdf", n is 4 and
// the comparison starts at index 6, where ".PDF" matches; a name shorter than the suffix is
// refused first, so the index cannot wrap below zero.
bool endsWithIgnoringCase(const std::string& text, const char* suffix) {
    const size_t n = std::strlen(suffix);
    if (text.size() < n) {
        return false;
    }
    for (size_t k = 0; k < n; ++k) {
        char c = text[text.size() - n + k];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != suffix[k]) {
            return false;
        }
    }
    return true;
}

// An identifier the browser made (a token, a digest, a user action), as a
// record shows it: capped, so that a client cannot make one line huge, and
// scanned with every detector like a file name, so that one holding a
// secret is written as "[redacted]" (the same for the same text, so an
// acknowledgement still meets its request).
std::string recordedId(const PolicyEngine& engine, const std::string& id) {
    if (id.empty()) {
        return id;
    }
    ScanRequest request;
    request.input = ScanRequest::Input::kBody;
    request.fileName = id.substr(0, ContentAnalysisDecider::kMaxRecordedIdBytes);
    // finish() is called with nothing written, so the identifier in the file name's place is the
    // only text this scan is given.
    return engine.startScan(std::move(request))->finish().fileName;
}

// Starts with a comma, so the object must already be open with a first member in it. The name goes
// in unescaped and has to be a plain constant; the value is written through JsonText.
void appendField(std::string& out, const char* name, std::string_view value) {
    out += ",\"";
    out += name;
    out += "\":";
    quarl_util::JsonText::append(out, value);
}

// The engine's JSON object with `fields` (",\"a\":...") added before its end.
std::string withFields(std::string line, const std::string& fields) {
    // The line end has to go before the closing brace can be found. {"a":1} with a line end and
    // the fields ,"b":2 becomes {"a":1,"b":2}. The object needs a member already, since the fields
    // begin with a comma.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    if (!line.empty() && line.back() == '}') {
        line.pop_back();
    }
    return line + fields + "}";
}

TriggeredRule::TriggeredAction triggeredAction(Action action) {
    switch (action) {
        case Action::kBlock:
            return TriggeredRule::BLOCK;
        case Action::kWarn:
            return TriggeredRule::WARN;
        case Action::kReport:
            return TriggeredRule::REPORT_ONLY;
        // addTriggeredRules() leaves out allow hits and allow verdicts, so neither of its calls
        // gets here.
        case Action::kAllow:
            break;
    }
    return TriggeredRule::ACTION_UNSPECIFIED;
}

// Returns a reference either into the policy or to the id passed in, so both must outlive its use.
// A rule that is not in the policy is shown by its id.
const std::string& ruleName(const Policy& policy, const std::string& id) {
    for (const PolicyRule& r : policy.rules) {
        if (r.id == id) {
            return r.name;
        }
    }
    return id;
}

// The triggered rules of a decision: none when it allows.
void addTriggeredRules(const Policy& policy, const Decision& d, Result& result) {
    // An allow verdict wins over the hits: a block hit that the policy overruled must not reach
    // the browser as a triggered rule.
    if (d.verdict == Action::kAllow) {
        return;
    }
    bool any = false;
    for (const RuleHit& hit : d.rules) {
        if (hit.action == Action::kAllow) {
            continue;
        }
        TriggeredRule* rule = result.add_triggered_rules();
        rule->set_action(triggeredAction(hit.action));
        rule->set_rule_id(hit.id);
        rule->set_rule_name(ruleName(policy, hit.id));
        // Remembers whether some hit has the verdict's own action, not merely whether there was a
        // hit. With a warn hit and a block verdict it stays false, and the response gets the warn
        // rule plus an on_limit rule with BLOCK.
        any = any || hit.action == d.verdict;
    }
    if (!any) {
        // The verdict came from on_limit, not from a rule.
        TriggeredRule* rule = result.add_triggered_rules();
        rule->set_action(triggeredAction(d.verdict));
        rule->set_rule_id(kOnLimitRule);
        rule->set_rule_name(kOnLimitRule);
    }
}

// Policy and decision are given together or both null; failure() passes nulls, so its results
// carry a status and no rules.
void addResults(const ContentAnalysisDecider::Request& request, Result::Status status,
                ContentAnalysisDecider::Response& response, const Policy* policy,
                const Decision* decision) {
    response.set_request_token(request.request_token());
    const int tags = request.tags_size();
    // Runs at least once: no tags give one result under the default tag, and three tags give three
    // results with the same status and rules.
    for (int k = 0; k < std::max(tags, 1); ++k) {
        Result* result = response.add_results();
        result->set_tag(tags == 0 ? ContentAnalysisDecider::kDefaultTag : request.tags(k));
        result->set_status(status);
        if (policy != nullptr && decision != nullptr) {
            addTriggeredRules(*policy, *decision, *result);
        }
    }
}

// Used for real scans and for those that only redact. Changing the URL or file name here therefore
// changes the success, failure and cancelled records alike.
ScanRequest scanRequestFor(const ContentAnalysisDecider::Request& request,
                           std::string contentType) {
    ScanRequest s;
    s.input = ScanRequest::Input::kBody;
    s.url = request.request_data().url();
    s.contentType = std::move(contentType);
    s.session = "content-analysis";
    s.source = ContentAnalysisDecider::sourceOf(request);
    s.fileName = request.request_data().filename();
    return s;
}

}  // namespace

// The connector decides first. This switch has no default, so an unspecified connector falls to
// the second switch, which goes by the kind of content: a file path without a connector counts as
// an upload.
ScanSource ContentAnalysisDecider::sourceOf(const Request& request) {
    switch (request.analysis_connector()) {
        case sdk::FILE_DOWNLOADED:
            return ScanSource::kDownload;
        case sdk::FILE_ATTACHED:
            return ScanSource::kUpload;
        case sdk::BULK_DATA_ENTRY:
            return ScanSource::kPaste;
        case sdk::PRINT:
            return ScanSource::kPrint;
        case sdk::FILE_TRANSFER:
            return ScanSource::kTransfer;
        case sdk::DATA_COPIED:
            return ScanSource::kCopy;
        case sdk::ANALYSIS_CONNECTOR_UNSPECIFIED:
            break;
    }
    switch (request.content_data_case()) {
        case Request::kFilePath:
            return ScanSource::kUpload;
        case Request::kPrintData:
            return ScanSource::kPrint;
        default:
            return ScanSource::kPaste;
    }
}

// The first bytes win over the name: "notes.txt" starting with %PDF- is application/pdf, and a
// ".docx" starting with the zip signature is application/zip. The extension counts only when no
// signature matches.
std::string ContentAnalysisDecider::fileContentType(const uint8_t* first, size_t size,
                                                    const std::string& fileName) {
    for (const Magic& m : kMagics) {
        // The size is tested before memcmp, so an empty or very short file is not read past its
        // end and is typed by its name.
        if (size >= m.size && std::memcmp(first, m.bytes, m.size) == 0) {
            return m.type;
        }
    }
    for (const Extension& e : kExtensions) {
        if (endsWithIgnoringCase(fileName, e.suffix)) {
            return e.type;
        }
    }
    return "application/octet-stream";
}

// On entry chunk holds what decide() has already read; afterwards it is reused for each further
// read. The stop reason goes out through stopped, while a failed read is marked on the scan
// itself, because it still leads to a decision.
void ContentAnalysisDecider::feed(RequestScan& scan, const Request& request, ContentSource* content,
                                  std::string& chunk, const StopCheck& stop, Stop& stopped) {
    auto stopNow = [&] {
        // An empty StopCheck must not be called: std::function would throw, so it counts as no
        // reason to stop.
        stopped = stop ? stop() : Stop::kNone;
        return stopped != Stop::kNone;
    };
    if (content == nullptr) {
        const std::string& text = request.text_content();
        // Text of 150000 bytes goes in as 65536, 65536 and 18928 bytes, since substr cuts the last
        // piece short. The check comes before each piece, so a request that has already expired is
        // stopped before its first one.
        for (size_t at = 0; at < text.size(); at += kChunkBytes) {
            if (stopNow()) {
                return;
            }
            scan.write(std::string_view(text).substr(at, kChunkBytes));
        }
        return;
    }
    uint64_t total = 0;
    std::vector<uint8_t> buffer(kChunkBytes);
    // An empty chunk means the end of the content: a read that succeeds with got = 0 ends the
    // loop, and an empty file never enters it.
    while (!chunk.empty()) {
        total += chunk.size();
        scan.write(chunk);
        chunk.clear();
        // Polled after the write and before the next read, so a stop costs at most the chunk in
        // hand.
        if (stopNow()) {
            return;
        }
        size_t got = 0;
        if (!content->read(buffer.data(), buffer.size(), got)) {
            // total counts the bytes given to the scan, so the note tells how far the decision
            // reaches.
            scan.markIncomplete("content unreadable after " + std::to_string(total) + " bytes");
            return;
        }
        chunk.assign(reinterpret_cast<const char*>(buffer.data()), got);
    }
}

ContentAnalysisDecider::Outcome ContentAnalysisDecider::decide(const PolicyEngine& engine,
                                                               const Request& request,
                                                               ContentSource* content,
                                                               const StopCheck& stop) {
    std::string contentType = "text/plain";
    std::string chunk;
    bool unreadable = false;
    if (content != nullptr) {
        // The read has to come before startScan(), because the content type it yields is part of
        // the scan request.
        std::vector<uint8_t> first(kChunkBytes);
        size_t got = 0;
        unreadable = !content->read(first.data(), first.size(), got);
        // These bytes are kept for feed(), which scans them first; dropping them would leave the
        // first 64 KiB of every file unscanned.
        chunk.assign(reinterpret_cast<const char*>(first.data()), got);
        contentType = fileContentType(first.data(), got, request.request_data().filename());
    }
    std::unique_ptr<RequestScan> scan =
        engine.startScan(scanRequestFor(request, std::move(contentType)));
    if (content != nullptr) {
        // Set before any content is written. The source is borrowed, so content has to live until
        // finish() has returned.
        scan->setSeekableSource(content->seekable());
    }
    Stop stopped = Stop::kNone;
    if (unreadable) {
        // Nothing is fed after a failed first read. The scan is still finished, so the policy's
        // choice for incomplete content applies.
        scan->markIncomplete("content unreadable");
    } else {
        feed(*scan, request, content, chunk, stop, stopped);
    }
    if (stopped == Stop::kCancelled) {
        // The half-fed scan is dropped without finish(): its findings appear in neither a response
        // nor the record.
        return cancelled(engine, request);
    }
    if (stopped == Stop::kExpired) {
        // Unlike a cancellation, an expiry still gets an answer, based on the part scanned so far
        // and marked incomplete.
        scan->markIncomplete("expired before the scan ended");
    }
    const Decision decision = scan->finish();
    // The status is "success" even for an incomplete scan, because a decision was reached; only
    // failure() reports otherwise.
    return answer(engine, request, decision, "success");
}

ContentAnalysisDecider::Outcome ContentAnalysisDecider::answer(const PolicyEngine& engine,
                                                               const Request& request,
                                                               const Decision& decision,
                                                               const char* status) {
    Outcome out;
    out.verdict = decision.verdict;
    addResults(request, Result::SUCCESS, out.response, &engine.policy(), &decision);
    // The engine's line is the base and the request's fields are added to it, so the two sets of
    // names must not overlap.
    out.decisionLine = withFields(DecisionFormatter::jsonLine(decision),
                                  recordedFields(engine, request, sourceOf(request), status));
    return out;
}

// The token, user action and digest come from the client and pass through recordedId(); the kind,
// source, reason and status are names from fixed sets and are written as they are.
std::string ContentAnalysisDecider::recordedFields(const PolicyEngine& engine,
                                                   const Request& request, ScanSource source,
                                                   const char* status) {
    std::string fields;
    appendField(fields, "kind", "request");
    appendField(fields, "source", scanSourceName(source));
    appendField(fields, "requestToken", recordedId(engine, request.request_token()));
    appendField(fields, "userActionId", recordedId(engine, request.user_action_id()));
    appendField(fields, "requestReason",
                sdk::ContentAnalysisRequest::Reason_Name(request.reason()));
    appendField(fields, "digest", recordedId(engine, request.request_data().digest()));
    appendField(fields, "status", status);
    return fields;
}

ContentAnalysisDecider::Outcome ContentAnalysisDecider::failure(const PolicyEngine& engine,
                                                                const Request& request,
                                                                const std::string& why) {
    // The URL and file name are scanned alone, so that the record shows them
    // as a decision would.
    std::unique_ptr<RequestScan> scan = engine.startScan(scanRequestFor(request, "text/plain"));
    Decision decision = scan->finish();
    // Whatever the URL or file name triggered is removed, and the verdict is set to allow: the
    // content was not judged, so the record must not name rules as if it had been. The note
    // carries the reason.
    decision.rules.clear();
    decision.verdict = Action::kAllow;
    decision.notes.push_back("failure: " + why);
    Outcome out;
    out.verdict = Action::kAllow;
    // The browser sees FAILURE rather than an allow decision; the allow verdict above serves only
    // the record.
    addResults(request, Result::FAILURE, out.response, nullptr, nullptr);
    out.decisionLine = withFields(DecisionFormatter::jsonLine(decision),
                                  recordedFields(engine, request, sourceOf(request), "failure"));
    return out;
}

// The decision made here is used for its time, URL and file name alone. The line is built by hand
// because "cancelled" is not a verdict of the engine.
ContentAnalysisDecider::Outcome ContentAnalysisDecider::cancelled(const PolicyEngine& engine,
                                                                  const Request& request) {
    std::unique_ptr<RequestScan> scan = engine.startScan(scanRequestFor(request, "text/plain"));
    Decision decision = scan->finish();
    decision.rules.clear();
    Outcome out;
    out.answer = false;
    out.verdict = Action::kAllow;
    // The first member is written without appendField(), whose leading comma would break the JSON.
    std::string line = "{\"time\":";
    quarl_util::JsonText::append(line, DecisionFormatter::isoTime(decision.timeMilliseconds));
    appendField(line, "url", decision.url);
    if (!decision.fileName.empty()) {
        appendField(line, "fileName", decision.fileName);
    }
    appendField(line, "verdict", "cancelled");
    out.decisionLine = line + recordedFields(engine, request, sourceOf(request), "cancelled") + "}";
    return out;
}

// Takes the current time, since no scan stands behind an acknowledgement. The caller says whether
// the token is known; this function cannot check it.
std::string ContentAnalysisDecider::ackLine(const PolicyEngine& engine,
                                            const sdk::ContentAnalysisAcknowledgement& ack,
                                            bool known) {
    std::string line = "{\"time\":";
    quarl_util::JsonText::append(line,
                                 DecisionFormatter::isoTime(quarl_util::Date::nowMilliseconds()));
    appendField(line, "kind", "ack");
    appendField(line, "requestToken", recordedId(engine, ack.request_token()));
    appendField(line, "finalAction",
                sdk::ContentAnalysisAcknowledgement::FinalAction_Name(ack.final_action()));
    // An absent status is written as "unset", so that it is not mistaken for the enum's default
    // value.
    appendField(line, "status",
                ack.has_status() ? sdk::ContentAnalysisAcknowledgement::Status_Name(ack.status())
                                 : std::string("unset"));
    // Written directly because appendField() makes strings, and this has to be a JSON boolean.
    line += known ? ",\"known\":true" : ",\"known\":false";
    return line + "}";
}

}  // namespace quarl_agent
