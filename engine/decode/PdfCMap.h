#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace quarl_agent {

// A font's ToUnicode map: the character codes of its strings (one byte,
// or two for a composite font such as Identity-H) to the text they show,
// from the map's bfchar and bfrange sections. Bounded: at most kMaxEntries
// codes and ranges are kept; the rest of a larger map is not.
class PdfCMap {
  public:
    static constexpr size_t kMaxEntries = 1u << 16;

    // Reads a decoded ToUnicode stream.
    void parse(const std::string& text);

    bool empty() const { return chars_.empty() && ranges_.empty(); }
    // Appends the UTF-8 text of `code`; false when the map has none.
    bool append(uint32_t code, std::string& out) const;

  private:
    struct Range {
        uint32_t low;
        uint32_t high;
        std::vector<uint16_t> first;    // the UTF-16 text of `low`; the last unit counts up
        std::vector<std::string> each;  // or the text of each code, from an array
    };

    void addChar(const std::string& code, const std::string& utf16be);

    std::unordered_map<uint32_t, std::string> chars_;  // code -> UTF-8
    std::vector<Range> ranges_;
};

}  // namespace quarl_agent
