#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decode/DecodeBudget.h"
#include "engine/detect/DetectorKind.h"

namespace quarl_agent {

// What a rule does when it fires, and the verdict of a whole request. Warn
// is reported to a browser that can show a warning the user may override
// (Content Analysis); the component's requests go on, with the rule recorded.
enum class Action : uint8_t { kBlock, kAllow, kReport, kWarn };

std::string_view actionName(Action action);
bool parseActionName(std::string_view name, Action& action);

// Where a request comes from: the component's web requests, or one of the
// browsers' data paths that Content Analysis reports.
enum class ScanSource : uint8_t { kWeb, kUpload, kDownload, kPaste, kPrint, kTransfer, kCopy };
constexpr int kScanSourceCount = 7;
constexpr uint8_t kAllScanSources = (1u << kScanSourceCount) - 1;
constexpr uint8_t scanSourceBit(ScanSource source) {
    return static_cast<uint8_t>(1u << static_cast<int>(source));
}

// "web", "upload", "download", "paste", "print", "transfer", "copy".
std::string_view scanSourceName(ScanSource source);
bool parseScanSourceName(std::string_view name, ScanSource& source);

// Where in a request a rule looks.
struct RuleScope {
    bool url = false;
    bool body = false;
    bool allHeaders = false;
    // File names: multipart parts', archive entries' and the files that a
    // Content Analysis request names.
    bool filename = false;
    bool properties = false;           // documents' properties (author, title, ...)
    std::vector<std::string> headers;  // header names, lower case

    bool coversHeader(std::string_view name) const;
};

struct PolicyRule {
    static constexpr uint32_t kMaxContextWithin = 1000;

    std::string id;
    std::string name;  // what a browser shows; the id when the policy gives none
    DetectorKind detector = DetectorKind::kCard;
    RuleScope scope;
    uint32_t minCount = 1;
    Action action = Action::kBlock;
    std::vector<std::string> words;        // kKeywords: the dictionary
    std::vector<std::string> context;      // words of which one must lie near a match
    uint32_t contextWithin = 0;            // characters either side; 0: no context needed
    std::vector<std::string> hosts;        // host suffixes the rule applies to (empty: all)
    std::vector<std::string> exceptHosts;  // host suffixes the rule skips
    uint8_t sources = kAllScanSources;     // scanSourceBit of each source it judges

    bool judges(ScanSource source) const { return (sources & scanSourceBit(source)) != 0; }
    // Values the rule does not count (documentation examples a team pastes
    // on purpose), each as ignoreKey() gives it.
    std::vector<std::string> ignore;

    // A value as `ignore` compares it: its ASCII letters and digits only, so
    // that "4111 1111 1111 1111" names 4111-1111-1111-1111 and a token
    // wrapped across lines alike.
    static std::string ignoreKey(std::string_view value);
};

// A validated policy (PolicyParser makes one). The order of the rules is the
// order of the file.
struct Policy {
    std::string name;
    std::vector<PolicyRule> rules;
    std::vector<std::string> allowHosts;  // requests to these are allowed unscanned
    std::vector<std::string> denyHosts;   // requests to these are blocked unscanned
    DecodeLimits limits;
    Action onLimit = Action::kReport;  // verdict at least this when a decode cap was reached
    // Verdict at least this when content could not be read whole (an
    // encrypted entry, an unsupported method, a cap reached, a broken file).
    Action unreadable = Action::kReport;
};

}  // namespace quarl_agent
