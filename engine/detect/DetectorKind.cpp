/*
 * Turns detector kinds into names and back through one table indexed by the enum's value.
 */
#include "engine/detect/DetectorKind.h"

namespace quarl_agent {

namespace {

// Must keep DetectorKind's order: kSsn is 2, so kNames[2] is "ssn".
constexpr std::string_view kNames[kDetectorKindCount] = {
    "card", "iban", "ssn", "email", "private-key", "aws-key", "github-token", "jwt", "keywords",
};

}  // namespace

std::string_view detectorName(DetectorKind kind) {
    return kNames[static_cast<int>(kind)];
}

bool parseDetectorName(std::string_view name, DetectorKind& kind) {
    for (int k = 0; k < kDetectorKindCount; ++k) {
        if (kNames[k] == name) {
            kind = static_cast<DetectorKind>(k);
            return true;
        }
    }
    // `kind` keeps the caller's value here.
    return false;
}

}  // namespace quarl_agent
