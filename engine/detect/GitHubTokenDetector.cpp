#include "engine/detect/GitHubTokenDetector.h"

#include <cstring>

#include "engine/detect/TextClass.h"

namespace quarl_agent {

namespace {

// Whether p[0, count) are all ASCII letters and digits: every byte read,
// without a branch per byte.
bool alnumRun(const uint8_t* p, size_t count) {
    bool all = true;
    for (size_t k = 0; k < count; ++k) {
        const uint8_t c = p[k];
        all &= static_cast<uint8_t>((c | 0x20) - 'a') < 26 || static_cast<uint8_t>(c - '0') < 10;
    }
    return all;
}

bool endsWord(const uint8_t* data, size_t i, size_t end) {
    return i >= end || (!TextClass::isWord(data[i]) && data[i] != '_');
}

}  // namespace

size_t GitHubTokenDetector::matchAt(const uint8_t* data, size_t pos, size_t end) {
    const uint8_t* p = data + pos;
    if (pos + kClassicLength <= end && p[0] == 'g' && p[1] == 'h' && p[3] == '_' &&
        (p[2] == 'p' || p[2] == 'o' || p[2] == 'u' || p[2] == 's' || p[2] == 'r')) {
        return alnumRun(p + 4, 36) && endsWord(data, pos + kClassicLength, end) ? kClassicLength
                                                                                : 0;
    }
    if (pos + kFineGrainedLength <= end && std::memcmp(p, "github_pat_", 11) == 0) {
        return alnumRun(p + 11, 22) && p[33] == '_' && alnumRun(p + 34, 59) &&
                       endsWord(data, pos + kFineGrainedLength, end)
                   ? kFineGrainedLength
                   : 0;
    }
    return 0;
}

}  // namespace quarl_agent
