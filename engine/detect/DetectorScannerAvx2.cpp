// The detector prefilter with 32-byte vectors, built with AVX2 and called
// only on processors that have it (see CMakeLists.txt: nothing here may be
// an inline function or template instance that another file also builds).
#include "engine/detect/Avx2Lanes.h"
#include "engine/detect/DetectorPrefilter.h"
#include "engine/detect/DetectorScanner.h"

namespace quarl_agent {

namespace {

// Two vectors a block, each classified whole, so a block has as many starts
// as leave enough bytes after them in its 64.
struct PrefilterAvx2 : Avx2Lanes {
    static constexpr size_t kStarts = 64 - kPrefilterLookAhead + 1;
};

}  // namespace

size_t DetectorScanner::scanBlocksAvx2(UsualSet set, const uint8_t* data, size_t size, size_t i,
                                       size_t to, uint64_t base, FindingSink& sink) {
    const auto tryOne = [&](size_t pos) { return tryAt(data, size, pos, base, sink); };
    // Evaluated here, so that no copy of an inline function is built with
    // AVX2.
    constexpr Wants kEvery = usualWants(UsualSet::kEvery);
    constexpr Wants kEveryButJwt = usualWants(UsualSet::kEveryButJwt);
    switch (set) {
        case UsualSet::kEvery:
            return prefilterScan<PrefilterAvx2>(kEvery, data, size, i, to, tryOne);
        case UsualSet::kEveryButJwt:
            return prefilterScan<PrefilterAvx2>(kEveryButJwt, data, size, i, to, tryOne);
        case UsualSet::kNone:
            break;
    }
    return prefilterScan<PrefilterAvx2>(want_, data, size, i, to, tryOne);
}

}  // namespace quarl_agent
