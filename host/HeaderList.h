#pragma once

// An HTTP header list in the order names were first set. Names compare
// without regard to ASCII case and keep the spelling they were first set with.

#include <string>
#include <utility>
#include <vector>

namespace quarl_host {

class HeaderList {
  public:
    enum class Merge { kNo, kYes };

    // Without merge: replaces the value in place, or appends a new header; an
    // empty value removes the header. With merge: appends ", value" to an
    // existing value (a new header otherwise; an empty value changes nothing).
    void set(const std::string& name, const std::string& value, Merge merge);
    // Null when the header is not there.
    const std::string* find(const std::string& name) const;
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

    static bool equalsIgnoringCase(const std::string& a, const std::string& b);

  private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace quarl_host
