#include "host/HeaderList.h"

#include <algorithm>

namespace quarl_host {

namespace {
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

bool HeaderList::equalsIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

void HeaderList::set(const std::string& name, const std::string& value, Merge merge) {
    auto found = std::find_if(entries_.begin(), entries_.end(), [&name](const auto& entry) {
        return equalsIgnoringCase(entry.first, name);
    });
    if (found == entries_.end()) {
        if (!value.empty()) {
            entries_.emplace_back(name, value);
        }
        return;
    }
    if (merge == Merge::kYes) {
        if (!value.empty()) {
            found->second += ", " + value;
        }
    } else if (value.empty()) {
        entries_.erase(found);
    } else {
        found->second = value;
    }
}

const std::string* HeaderList::find(const std::string& name) const {
    auto found = std::find_if(entries_.begin(), entries_.end(), [&name](const auto& entry) {
        return equalsIgnoringCase(entry.first, name);
    });
    return found == entries_.end() ? nullptr : &found->second;
}

}  // namespace quarl_host
