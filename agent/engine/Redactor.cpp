/*
 * Cuts matched text, labels and URLs down to forms fit for showing. preview chooses the shape by
 * detector kind and takes the closing characters from lastAlnum; label and redactedUrl fall back
 * to "[redacted]" when their input does not qualify.
 */
#include "agent/engine/Redactor.h"

#include "agent/engine/HostMatcher.h"
#include "agent/engine/PrivateKeyDetector.h"
#include "agent/engine/TextClass.h"

namespace quarl_agent {

namespace {

// The last `count` letters and digits of the match.
std::string lastAlnum(const uint8_t* match, size_t length, size_t count) {
    std::string out;
    // Walks backwards and inserts in front, so separators are skipped and the order is kept:
    // "123-45-6789" with count 4 gives "6789". A match with fewer letters and digits gives a
    // shorter result.
    for (size_t k = length; k-- > 0 && out.size() < count;) {
        if (TextClass::isAlnum(match[k])) {
            out.insert(out.begin(), static_cast<char>(match[k]));
        }
    }
    return out;
}

}  // namespace

std::string Redactor::preview(DetectorKind kind, const uint8_t* match, size_t length) {
    const std::string text(reinterpret_cast<const char*>(match), length);
    switch (kind) {
        case DetectorKind::kCard:
            return "****" + lastAlnum(match, length, 4);
        case DetectorKind::kIban:
            return text.substr(0, 2) + "****" + lastAlnum(match, length, 4);
        case DetectorKind::kSsn:
            return "***-**-" + lastAlnum(match, length, 4);
        case DetectorKind::kEmail: {
            const size_t at = text.find('@');
            return text.substr(0, 1) + "***" + (at == std::string::npos ? "" : text.substr(at));
        }
        case DetectorKind::kPrivateKey:
            // 11 is the length of "-----BEGIN ", so the copy starts at the label. The match must
            // be at least that long, since substr throws when its start lies past the end.
            return "-----BEGIN " + text.substr(11, PrivateKeyDetector::labelLength(match, 0)) +
                   "-----****";
        case DetectorKind::kAwsKey:
            return text.substr(0, 4) + "****";
        case DetectorKind::kGitHubToken:
            // The longer prefix is 11 characters and is kept whole; other tokens keep 4.
            return text.substr(0, text.compare(0, 11, "github_pat_") == 0 ? 11 : 4) + "****";
        case DetectorKind::kJwt:
            return "eyJ****";
        case DetectorKind::kKeywords:
            break;
    }
    return "****";
}

// More than three digits hide the whole text, as does one character outside letters, digits, '-',
// '_' and '.'. Empty text comes back empty.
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
    return plain && digits <= 3 ? std::string(text) : std::string("[redacted]");
}

std::string Redactor::redactedUrl(std::string_view url) {
    const std::string origin = HostMatcher::originOf(url);
    return origin.empty() ? "[redacted]" : origin + "/[redacted]";
}

}  // namespace quarl_agent
