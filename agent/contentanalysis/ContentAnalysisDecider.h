#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "agent/ContentScanner.h"
#include "content_analysis.pb.h"
#include "engine/policy/Decision.h"
#include "engine/policy/Policy.h"

namespace quarl_agent {

class PolicyEngine;
class RequestScan;

// Judges one Content Analysis request with a policy engine and says what to
// answer and what to record.
//
// The content is scanned as a bare body: pasted text as text/plain; a file
// or a print job (`content`, read front to back in chunks, so memory stays
// bounded whatever its size) with the type its first bytes show, else the
// one its file name's extension names, decoded as an upload's file part
// would be. The URL is request_data.url, the source is the request's
// connector, and the file name is scanned in the scope "filename".
//
// The response has the request's token and one Result per requested tag
// ("dlp" when it names none), status SUCCESS, with one TriggeredRule per
// rule that fired: block gives BLOCK, warn WARN, report REPORT_ONLY. No rule
// means allow; so does a verdict of allow (an allow rule is the policy's
// exception). Content that could not be read completely (a read failed, a
// decode cap, the request's expires_at) gets the policy's on_limit, with a
// rule named "on_limit" when no rule of the policy fired.
//
// The decision line is the engine's (DecisionFormatter: redacted previews,
// the URL and file name redacted when anything was found in them) with
// "kind":"request", the source, request token, user action, the browser's
// reason, the digest and the result's status added (identifiers in which a
// detector finds anything as "[redacted]"). Nothing the user sent is
// written in the clear.
//
// Stateless; any thread.
class ContentAnalysisDecider {
  public:
    using Request = content_analysis::sdk::ContentAnalysisRequest;
    using Response = content_analysis::sdk::ContentAnalysisResponse;

    static constexpr size_t kChunkBytes = 64 * 1024;
    // Identifiers the browser makes (tokens, digests, user actions) are
    // recorded up to this length.
    static constexpr size_t kMaxRecordedIdBytes = 256;
    static constexpr const char* kDefaultTag = "dlp";

    // Polled between chunks: whether the scan must stop now.
    enum class Stop { kNone, kCancelled, kExpired };
    using StopCheck = std::function<Stop()>;

    struct Outcome {
        bool answer = true;  // false: cancelled, no response is sent
        Response response;
        std::string decisionLine;  // one JSON object, no line end
        Action verdict = Action::kAllow;
    };

    // `content` is the file's or print job's bytes, null for text_content.
    // `stop` may be empty.
    static Outcome decide(const PolicyEngine& engine, const Request& request,
                          ContentSource* content, const StopCheck& stop);
    // The answer for a request whose content could not be reached at all (a
    // file that cannot be opened, a print handle that does not map): every
    // Result has status FAILURE; the decision line says `why`.
    static Outcome failure(const PolicyEngine& engine, const Request& request,
                           const std::string& why);
    // The record of a request stopped by a cancellation: no response.
    static Outcome cancelled(const PolicyEngine& engine, const Request& request);

    // The line of an acknowledgement: "kind":"ack", its token, final action
    // and status; `known` says whether a decision of that token was made.
    static std::string ackLine(const PolicyEngine& engine,
                               const content_analysis::sdk::ContentAnalysisAcknowledgement& ack,
                               bool known);

    // The source a request's connector names; one without a connector by
    // its content (text: paste, file: upload, print: print).
    static ScanSource sourceOf(const Request& request);
    // The type that a file's first bytes show, else its name's extension,
    // else application/octet-stream.
    static std::string fileContentType(const uint8_t* first, size_t size,
                                       const std::string& fileName);

  private:
    // Feeds the rest of `content` after the chunk already read, or the
    // request's text; what stopped it in `stopped`.
    static void feed(RequestScan& scan, const Request& request, ContentSource* content,
                     std::string& chunk, const StopCheck& stop, Stop& stopped);
    static Outcome answer(const PolicyEngine& engine, const Request& request,
                          const Decision& decision, const char* status);
    static std::string recordedFields(const PolicyEngine& engine, const Request& request,
                                      ScanSource source, const char* status);
};

}  // namespace quarl_agent
