#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/detect/DetectorKind.h"

namespace quarl_agent {

// One match of a detector, as the scanner reports it: where it lies in the
// bytes the scanner holds, and those bytes around it.
struct Finding {
    DetectorKind kind = DetectorKind::kCard;
    uint32_t dictionary = 0;        // kKeywords: which dictionary of the scanner
    uint32_t word = 0;              // kKeywords: which word of that dictionary
    const uint8_t* data = nullptr;  // the bytes held: data[0, size)
    size_t size = 0;
    size_t start = 0;  // the match is data[start, start + length)
    size_t length = 0;
    uint64_t offset = 0;  // offset of data[start] in the decoded view
};

// Receives the findings of one scan, in the order of their offsets per
// detector kind.
class FindingSink {
  public:
    virtual ~FindingSink() = default;
    virtual void onFinding(const Finding& finding) = 0;
};

}  // namespace quarl_agent
