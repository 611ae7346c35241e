#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dlp/ScanVerdict.h"
#include "engine/decode/SeekableSource.h"

namespace quarl_agent {

class PolicyEngine;

// The unmasked bytes of one content file, read front to back in chunks.
// Implemented by the agent's content file reader; a scanner never sees the
// file, its path or its key.
class ContentSource {
  public:
    virtual ~ContentSource();
    // Reads up to `capacity` bytes into `buffer` and sets `got` (0 at the
    // end). False when the content cannot be read (a read failure, or the
    // agent is stopping); the bytes read so far stay valid.
    virtual bool read(uint8_t* buffer, size_t capacity, size_t& got) = 0;
    // The same bytes at any offset, when the content is a file (a zip is
    // then read through its central directory); null when it can only be
    // read front to back. Owned by this source.
    virtual SeekableSource* seekable() { return nullptr; }
};

// Who asks and about what: the browser request's identity and URL.
struct BrowserScanRequest {
    std::wstring url;
    std::wstring sessionID;
    int32_t requestID = 0;
    std::wstring contentName;  // empty when the request carries no content
    bool isComplete = false;   // the writer finished the content file
};

// A scanner's answer: the verdict action and error code for the response,
// and one line of text that says why, for the decisions file.
struct ScanDecision {
    static constexpr int32_t kAllow = quarl_dlp::ScanVerdict::kAllowAction;
    static constexpr int32_t kBlock = quarl_dlp::ScanVerdict::kBlockAction;

    ScanDecision(int32_t action_ = kAllow, int32_t errorCode_ = 0, std::wstring text_ = {},
                 std::string decisionLine_ = {})
        : action(action_),
          errorCode(errorCode_),
          text(std::move(text_)),
          decisionLine(std::move(decisionLine_)) {}

    int32_t action = kAllow;
    int32_t errorCode = 0;
    std::wstring text;
    // A policy engine's decision as one JSON object (UTF-8, no line end):
    // when set, the decisions file records it (with the connection, the
    // action and the error code added) instead of `text`.
    std::string decisionLine;
    // The ids of the rules that fired, in policy order (for the forwarded
    // message's structured data).
    std::vector<std::string> ruleIds;
};

// Decides about one browser request. The connector server calls scan on the
// reader thread of the request's connection, so one scanner serves many
// connections at once: implementations are thread-safe. `content` is null
// when the request carries no content file. An exception that escapes scan
// is answered as a scanner failure.
//
// A decision line that the scanner's own decision does not write (a refused
// or missing content file, an unknown session, a scanner failure, a scanner
// without a decision line of its own) records the request's URL as
// recordedUrl gives it, so a secret in a URL is never written in the clear.
class ContentScanner {
  public:
    virtual ~ContentScanner();
    virtual ScanDecision scan(const BrowserScanRequest& request, ContentSource* content) = 0;

    // The URL as the decisions file may show it. This one scans it with the
    // built-in default policy (whose URL scan runs every detector) and
    // redacts it as a policy engine's decision would; EngineScanner uses the
    // policy in force. Thread-safe; throws what a scan may throw.
    virtual std::wstring recordedUrl(const std::wstring& url);

    // The policy engine in force, for the requests that are judged by the
    // engine alone (the browsers' Content Analysis); null when this scanner
    // has none (the agent then uses the built-in default policy).
    virtual std::shared_ptr<const PolicyEngine> policyEngine();
};

}  // namespace quarl_agent
