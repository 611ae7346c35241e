#include "engine/decode/DecodeBudget.h"

#include <algorithm>

namespace quarl_agent {

size_t DecodeBudget::inflatedRoom(size_t wanted) const {
    return static_cast<size_t>(std::min<uint64_t>(limits_.maxInflatedBytes - inflated_, wanted));
}

void DecodeBudget::reachLimit(const std::string& what) {
    limitReached_ = true;
    note("limit: " + what);
}

bool DecodeBudget::nestingAllowed(int depth) {
    if (depth < limits_.maxNesting) {
        return true;
    }
    reachLimit("nesting");
    return false;
}

void DecodeBudget::noteUnreadable(const std::string& what) {
    unreadable_ = true;
    note("unreadable: " + what);
}

void DecodeBudget::note(const std::string& text) {
    if (notes_.size() < kMaxNotes &&
        std::find(notes_.begin(), notes_.end(), text) == notes_.end()) {
        notes_.push_back(text);
    }
}

}  // namespace quarl_agent
