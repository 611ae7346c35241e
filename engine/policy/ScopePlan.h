#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/detect/AhoCorasick.h"
#include "engine/detect/DetectorKind.h"
#include "engine/detect/DetectorScanner.h"

namespace quarl_agent {

// What a scan looks for in one scope (the URL, a header, the body): the
// detectors and dictionaries to run, and which rules count each finding.
// The engine compiles each plan once (`tables`); scans only read it.
struct ScopePlan {
    DetectorMask detectors = 0;
    std::vector<const AhoCorasick*> dictionaries;           // owned by the engine
    std::vector<size_t> dictionaryRule;                     // rule index of each dictionary
    std::vector<size_t> rulesByKind[kDetectorKindCount];    // rule indexes, kKeywords unused
    size_t contextWithin = 0;                               // the widest context of its rules
    std::shared_ptr<const DetectorScanner::Tables> tables;  // compiled from the above

    bool empty() const { return detectors == 0 && dictionaries.empty(); }
};

}  // namespace quarl_agent
