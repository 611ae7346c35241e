/*
 * Turns matches, names and URLs into short strings that a decision can show, through static
 * functions that share no state. A preview is chosen by detector kind and pieced together from
 * fixed text and small slices of the match. Names are kept whole or replaced whole, and URLs are
 * cut to their origin.
 */
#include "engine/policy/Redactor.h"

#include "engine/detect/PrivateKeyDetector.h"
#include "engine/detect/TextClass.h"
#include "engine/policy/HostMatcher.h"

namespace quarl_agent {

namespace {

// The last four letters and digits of the match (fewer when it has fewer).
std::string_view lastFourAlnum(const uint8_t* match, size_t length, char (&buffer)[4]) {
    // Walks backwards and fills the buffer from its end, so the order is kept and separators are
    // skipped: "12-345" gives "2345", "a-7" gives "a7". The view points into the caller's buffer,
    // which must outlive it.
    size_t n = 0;
    for (size_t k = length; k-- > 0 && n < 4;) {
        if (TextClass::isAlnum(match[k])) {
            buffer[3 - n++] = static_cast<char>(match[k]);
        }
    }
    return std::string_view(buffer + 4 - n, n);
}

}  // namespace

std::string Redactor::preview(DetectorKind kind, const uint8_t* match, size_t length) {
    // A view, not a copy: a match may be a whole private key.
    const std::string_view text(reinterpret_cast<const char*>(match), length);
    const auto join = [](std::string_view a, std::string_view b, std::string_view c = {}) {
        std::string out;
        out.reserve(a.size() + b.size() + c.size());
        out.append(a).append(b).append(c);
        return out;
    };
    char last[4];
    switch (kind) {
        case DetectorKind::kCard:
            return join("****", lastFourAlnum(match, length, last));
        case DetectorKind::kIban:
            return join(text.substr(0, 2), "****", lastFourAlnum(match, length, last));
        case DetectorKind::kSsn:
            return join("***-**-", lastFourAlnum(match, length, last));
        case DetectorKind::kEmail: {
            const size_t at = text.find('@');
            return join(text.substr(0, 1), "***",
                        at == std::string_view::npos ? std::string_view() : text.substr(at));
        }
        case DetectorKind::kPrivateKey:
            if (text.compare(0, 5, "PuTTY") == 0) {
                return "PuTTY-User-Key-File-****";
            }
            // The label starts at index 11, the length of "-----BEGIN "; substr throws if the
            // match is shorter than that.
            return join("-----BEGIN ", text.substr(11, PrivateKeyDetector::labelLength(match, 0)),
                        "-----****");
        case DetectorKind::kAwsKey:
            return join(text.substr(0, 4), "****");
        case DetectorKind::kGitHubToken:
            return join(text.substr(0, text.compare(0, 11, "github_pat_") == 0 ? 11 : 4), "****");
        case DetectorKind::kJwt:
            return "eyJ****";
        case DetectorKind::kKeywords:
            break;
    }
    return "****";
}

std::string Redactor::label(std::string_view text) {
    size_t digits = 0;
    bool plain = text.size() <= kMaxLabel;
    for (char ch : text) {
        const uint8_t c = static_cast<uint8_t>(ch);
        if (TextClass::isDigit(c)) {
            ++digits;
        } else if (!TextClass::isAlnum(c) && c != '-' && c != '_' && c != '.') {
            plain = false;
        }
    }
    // Four digits redact the whole name: "utf-16" passes with two, "id-2024" does not. An empty
    // text comes back empty.
    return plain && digits <= 3 ? std::string(text) : std::string("[redacted]");
}

std::string Redactor::redactedUrl(std::string_view url) {
    const std::string origin = HostMatcher::originOf(url);
    return origin.empty() ? "[redacted]" : origin + "/[redacted]";
}

}  // namespace quarl_agent
