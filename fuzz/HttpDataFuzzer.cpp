// Whole HTTP-DATA contents through the engine: the head reader, every
// decoder the headers can choose, the detectors and the rules of a policy
// with every detector, context words and keywords. The input is fed whole
// and in chunks of the size its first byte gives: the two decisions must be
// the same line, that line must be one line of JSON text, and every match
// must lie inside the view it names.
//
// The head reader alone, too: fed whole and in chunks of varying sizes, with
// no limit and with a small one, it must come to the same outcome; head and
// body together must be the input, byte for byte; and the whole-prefix parse
// must agree with it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dlp/HttpDataHead.h"
#include "dlp/HttpDataHeadReader.h"
#include "engine/PolicyEngine.h"
#include "engine/RequestScan.h"
#include "engine/policy/DecisionFormatter.h"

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

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// What a head reader says, and the body its caller gets.
struct HeadOutcome {
    bool isRequest = false;
    bool truncated = false;
    bool emptyLine = false;
    size_t bodyOffset = 0;
    std::string method;
    std::string path;
    std::vector<quarl_dlp::HttpDataHead::Header> headers;
    std::string error;
    std::string body;

    bool operator==(const HeadOutcome& o) const {
        return isRequest == o.isRequest && truncated == o.truncated && emptyLine == o.emptyLine &&
               bodyOffset == o.bodyOffset && method == o.method && path == o.path &&
               headers == o.headers && error == o.error && body == o.body;
    }
};

// Feeds the bytes in chunks whose sizes come from `seed` (one whole feed when
// it is 0), as RequestScan does: once done, the rest is body.
HeadOutcome readHead(const uint8_t* data, size_t size, uint32_t seed, size_t limit) {
    quarl_dlp::HttpDataHeadReader reader(limit);
    HeadOutcome o;
    std::string rest;
    for (size_t at = 0; at < size;) {
        size_t n = size - at;
        if (seed != 0) {
            seed = seed * 1103515245u + 12345u;
            n = std::min(n, size_t{1} + (seed >> 16) % 97);
        }
        const size_t used = reader.done() ? 0 : reader.feed(data + at, n);
        check(used <= n && (used == n || reader.done()));
        rest.append(reinterpret_cast<const char*>(data) + at + used, n - used);
        at += n;
    }
    reader.finish();
    check(reader.done());
    o.isRequest = reader.isRequest();
    o.truncated = reader.truncated();
    o.emptyLine = reader.head().hasEmptyLine();
    o.bodyOffset = reader.head().bodyOffset();
    o.method = reader.head().method();
    o.path = reader.head().path();
    o.headers = reader.head().headers();
    o.error = reader.error().has_value() ? reader.error()->text() : "";
    o.body = reader.bodyPrefix() + rest;
    // Every byte is head or body, once, in order.
    check(o.bodyOffset + o.body.size() == size);
    check(o.body.compare(0, std::string::npos, reinterpret_cast<const char*>(data) + o.bodyOffset,
                         o.body.size()) == 0);
    // No request line, no head: every byte is body, and the reason is given.
    check(o.isRequest != reader.error().has_value());
    check(o.isRequest || (o.bodyOffset == 0 && o.headers.empty()));
    return o;
}

void checkHeadReader(const uint8_t* data, size_t size, uint32_t seed, size_t smallLimit) {
    using quarl_dlp::HttpDataHeadReader;
    const HeadOutcome whole = readHead(data, size, 0, HttpDataHeadReader::kNoLimit);
    check(readHead(data, size, seed, HttpDataHeadReader::kNoLimit) == whole);
    check(!whole.truncated);

    quarl_dlp::HttpDataHead::Error error;
    const std::optional<quarl_dlp::HttpDataHead> parsed =
        quarl_dlp::HttpDataHead::parse(data, size, &error);
    check(parsed.has_value() == whole.isRequest);
    if (parsed.has_value()) {
        check(parsed->bodyOffset() == whole.bodyOffset && parsed->headers() == whole.headers &&
              parsed->method() == whole.method && parsed->path() == whole.path &&
              parsed->hasEmptyLine() == whole.emptyLine);
    } else {
        check(error.text() == whole.error);
    }

    const HeadOutcome limited = readHead(data, size, 0, smallLimit);
    check(readHead(data, size, seed, smallLimit) == limited);
    check(limited.bodyOffset <= smallLimit);
    if (!limited.truncated) {
        check(limited == whole);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    checkHeadReader(data + 1, size - 1, 1u + data[0], 1 + (size - 1) * data[0] / 256);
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
