#pragma once

// Category entries: per category, (entry, value) pairs in the order the
// entries were first added. Not thread-safe: ComponentManager locks around it.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace quarl_xpcom {

class CategoryTable {
  public:
    enum class Replace { kNo, kYes };

    // False when the entry exists and `replace` is kNo (nothing changed).
    // A replaced value keeps the entry's place.
    bool add(const std::string& category, const std::string& entry, const std::string& value,
             Replace replace);
    // False when there is no such entry.
    bool remove(const std::string& category, const std::string& entry);
    const std::string* find(const std::string& category, const std::string& entry) const;
    uint32_t count(const std::string& category) const;
    // Null past the end.
    const std::pair<std::string, std::string>* at(const std::string& category,
                                                  uint32_t index) const;
    void clear() { categories_.clear(); }

  private:
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> categories_;
};

}  // namespace quarl_xpcom
