#pragma once

#include <cstdint>
#include <string_view>

namespace quarl_agent {

// The detectors a rule can name. Every one but kKeywords finds a kind of
// secret with its own validation; kKeywords finds the words of the rule's
// own dictionary.
enum class DetectorKind : uint8_t {
    kCard,         // "card": payment card numbers
    kIban,         // "iban"
    kSsn,          // "ssn": US social security numbers
    kEmail,        // "email"
    kPrivateKey,   // "private-key": PEM private key blocks
    kAwsKey,       // "aws-key": AWS access key IDs
    kGitHubToken,  // "github-token"
    kJwt,          // "jwt": JSON Web Tokens
    kKeywords,     // "keywords"
};

constexpr int kDetectorKindCount = 9;

// Detector kinds as a bit set (bit = 1 << kind).
using DetectorMask = uint32_t;
constexpr DetectorMask detectorBit(DetectorKind kind) {
    return DetectorMask{1} << static_cast<int>(kind);
}

// The name used in policies and decisions.
std::string_view detectorName(DetectorKind kind);
// The kind of a policy name; false when there is none of that name.
bool parseDetectorName(std::string_view name, DetectorKind& kind);

}  // namespace quarl_agent
