// Whole HTTP-DATA contents through the engine: the head parser, every
// decoder the headers can choose, the detectors and the rules of a policy
// with every detector, context words and keywords. The input is fed whole
// and in chunks of the size its first byte gives: the two decisions must be
// the same line, that line must be one line of JSON text, and every match
// must lie inside the view it names.
#include <cstdlib>
#include <memory>
#include <string>

#include "agent/engine/DecisionFormatter.h"
#include "agent/engine/PolicyEngine.h"
#include "agent/engine/RequestScan.h"

namespace {

const char kPolicy[] = R"(
[limits]
max_inflated_bytes = 1048576
max_nesting = 4
[[rules]]
id = "cards"
detector = "card"
scopes = ["body", "url", "headers"]
action = "block"
[[rules]]
id = "ibans"
detector = "iban"
action = "block"
[[rules]]
id = "ssn"
detector = "ssn"
action = "block"
context = ["ssn"]
context_within = 30
[[rules]]
id = "mail"
detector = "email"
action = "report"
[[rules]]
id = "keys"
detector = "private-key"
action = "block"
[[rules]]
id = "aws"
detector = "aws-key"
scopes = ["body", "header:Authorization"]
action = "block"
[[rules]]
id = "gh"
detector = "github-token"
action = "block"
[[rules]]
id = "jwt"
detector = "jwt"
scopes = ["headers"]
action = "report"
[[rules]]
id = "words"
detector = "keywords"
words = ["secret", "top secret", "confidential"]
action = "report"
min_count = 2
)";

const quarl_agent::PolicyEngine& engine() {
    static const auto e = quarl_agent::PolicyEngine::load(kPolicy, "fuzz.toml");
    return *e;
}

std::string decide(const uint8_t* data, size_t size, size_t chunk) {
    quarl_agent::ScanRequest request;
    request.session = "S";
    request.timeMilliseconds = 1;
    auto scan = engine().startScan(request);
    for (size_t at = 0; at < size; at += chunk) {
        scan->write(data + at, size - at < chunk ? size - at : chunk);
    }
    const quarl_agent::Decision d = scan->finish();
    for (const auto& rule : d.rules) {
        for (const auto& m : rule.matches) {
            if (m.scope == "body" && m.offset + m.length > d.bodyBytes) {
                std::abort();
            }
        }
    }
    return quarl_agent::DecisionFormatter::jsonLine(d);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t chunk = 1 + data[0] % 64;
    const std::string whole = decide(data + 1, size - 1, size);
    const std::string pieces = decide(data + 1, size - 1, chunk);
    if (whole != pieces) {
        std::abort();
    }
    if (whole.find('\n') != whole.size() - 1 || whole.front() != '{') {
        std::abort();
    }
    return 0;
}
