#include "xpcom/runtime/CategoryTable.h"

#include <algorithm>

namespace quarl_xpcom {

namespace {
template <class Entries>
auto findEntry(Entries& entries, const std::string& entry) {
    return std::find_if(entries.begin(), entries.end(),
                        [&entry](const auto& pair) { return pair.first == entry; });
}
}  // namespace

bool CategoryTable::add(const std::string& category, const std::string& entry,
                        const std::string& value, Replace replace) {
    auto& entries = categories_[category];
    auto found = findEntry(entries, entry);
    if (found == entries.end()) {
        entries.emplace_back(entry, value);
        return true;
    }
    if (replace == Replace::kNo) {
        return false;
    }
    found->second = value;
    return true;
}

bool CategoryTable::remove(const std::string& category, const std::string& entry) {
    auto list = categories_.find(category);
    if (list == categories_.end()) {
        return false;
    }
    auto found = findEntry(list->second, entry);
    if (found == list->second.end()) {
        return false;
    }
    list->second.erase(found);
    return true;
}

const std::string* CategoryTable::find(const std::string& category,
                                       const std::string& entry) const {
    auto list = categories_.find(category);
    if (list == categories_.end()) {
        return nullptr;
    }
    auto found = findEntry(list->second, entry);
    return found == list->second.end() ? nullptr : &found->second;
}

uint32_t CategoryTable::count(const std::string& category) const {
    auto list = categories_.find(category);
    return list == categories_.end() ? 0 : static_cast<uint32_t>(list->second.size());
}

const std::pair<std::string, std::string>* CategoryTable::at(const std::string& category,
                                                             uint32_t index) const {
    auto list = categories_.find(category);
    if (list == categories_.end() || index >= list->second.size()) {
        return nullptr;
    }
    return &list->second[index];
}

}  // namespace quarl_xpcom
