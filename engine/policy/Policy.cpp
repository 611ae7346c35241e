/*
 * Maps actions and scan sources to their names and back through two tables, and holds the small
 * comparisons that rules need. The parse functions match names exactly, case included, and leave
 * the output untouched when they return false.
 */
#include "engine/policy/Policy.h"

#include "engine/detect/TextClass.h"

namespace quarl_agent {

namespace {

// Indexed by the enumerator's value, so the order must follow Action: kReport is 2 and gives
// "report". kSourceNames follows ScanSource in the same way.
constexpr std::string_view kActionNames[] = {"block", "allow", "report", "warn"};
constexpr std::string_view kSourceNames[] = {"web",   "upload",   "download", "paste",
                                             "print", "transfer", "copy"};

}  // namespace

std::string_view actionName(Action action) {
    return kActionNames[static_cast<int>(action)];
}

bool parseActionName(std::string_view name, Action& action) {
    for (int k = 0; k < 4; ++k) {
        if (kActionNames[k] == name) {
            action = static_cast<Action>(k);
            return true;
        }
    }
    return false;
}

std::string_view scanSourceName(ScanSource source) {
    return kSourceNames[static_cast<int>(source)];
}

bool parseScanSourceName(std::string_view name, ScanSource& source) {
    for (int k = 0; k < kScanSourceCount; ++k) {
        if (kSourceNames[k] == name) {
            source = static_cast<ScanSource>(k);
            return true;
        }
    }
    return false;
}

// Letter case is kept, so "Ab-1" gives "Ab1", which differs from "ab1". A value without ASCII
// letters or digits gives an empty key.
std::string PolicyRule::ignoreKey(std::string_view value) {
    std::string key;
    key.reserve(value.size());
    for (char c : value) {
        if (TextClass::isAlnum(static_cast<uint8_t>(c))) {
            key += c;
        }
    }
    return key;
}

bool RuleScope::coversHeader(std::string_view name) const {
    if (allHeaders) {
        return true;
    }
    for (const std::string& h : headers) {
        if (TextClass::equalsIgnoringCase(h, name)) {
            return true;
        }
    }
    return false;
}

}  // namespace quarl_agent
