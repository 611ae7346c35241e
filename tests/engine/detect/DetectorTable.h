#pragma once

// A table of texts for the detectors: what they must find in each (exactly
// that text), checked fed whole, a byte at a time and in odd chunks, so
// that window turnover cannot change a result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/detect/DetectorKind.h"
#include "tests/engine/EngineTestSupport.h"

namespace quarl_agent_test {

struct DetectorCase {
    std::string text;
    std::vector<std::string> found;  // exactly these, in order
};

inline void checkDetectorTable(quarl_agent::DetectorMask mask,
                               const std::vector<DetectorCase>& cases) {
    for (const DetectorCase& c : cases) {
        for (size_t chunk : {size_t{0}, size_t{1}, size_t{7}}) {
            EXPECT_EQ(findAll(mask, c.text, chunk), c.found)
                << "text: \"" << c.text << "\", chunk " << chunk;
        }
    }
}

inline void checkDetectorTable(quarl_agent::DetectorKind kind,
                               const std::vector<DetectorCase>& cases) {
    checkDetectorTable(quarl_agent::detectorBit(kind), cases);
}

}  // namespace quarl_agent_test
