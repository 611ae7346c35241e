#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/detect/DetectorKind.h"
#include "engine/policy/Policy.h"

namespace quarl_agent {

// One match as a decision reports it: where, and a redacted preview.
struct MatchRecord {
    std::string scope;    // "url", "body", "header:NAME", "filename" or "properties"
    std::string path;     // the container path inside the body ("report.zip/q3.xlsx/..."), if any
    uint64_t offset = 0;  // in the decoded view of that scope (of that entry, with a path)
    uint64_t length = 0;  // in the decoded view
    std::string preview;  // redacted (Redactor)
};

// A rule that fired.
struct RuleHit {
    static constexpr size_t kMaxMatches = 10;  // matches kept per rule; all are counted

    std::string id;
    DetectorKind detector = DetectorKind::kCard;
    Action action = Action::kBlock;
    uint64_t count = 0;
    std::vector<MatchRecord> matches;
};

// The outcome of one scan, with what the decisions file records of the
// request. Nothing in it holds a secret in the clear: the URL has its path
// and query replaced when anything was found in it.
struct Decision {
    enum class Reason { kRules, kHostAllowed, kHostDenied, kLimit, kUnreadable };

    int64_t timeMilliseconds = 0;  // since 1970-01-01 UTC
    std::string url;
    std::string fileName;  // empty: none; "[redacted]" when anything was found in it
    std::string method;
    std::string session;
    int64_t requestId = 0;
    Action verdict = Action::kAllow;  // the strongest: allow (an exception), block, warn, report
    Reason reason = Reason::kRules;
    std::vector<RuleHit> rules;      // in policy order
    std::vector<std::string> notes;  // what could not be decoded, caps reached
    uint64_t bodyBytes = 0;          // size of the decoded body view
};

}  // namespace quarl_agent
