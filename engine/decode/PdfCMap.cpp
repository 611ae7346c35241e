#include "engine/decode/PdfCMap.h"

#include <algorithm>

#include "engine/decode/PdfParser.h"
#include "engine/decode/TextEncoding.h"

namespace quarl_agent {

namespace {

constexpr size_t kMaxCodeBytes = 4;

uint32_t codeOf(const std::string& bytes) {
    uint32_t code = 0;
    for (size_t k = 0; k < bytes.size() && k < kMaxCodeBytes; ++k) {
        code = code << 8 | static_cast<uint8_t>(bytes[k]);
    }
    return code;
}

std::string utf8Of(const std::string& utf16be) {
    std::string out;
    TextEncoding::appendUtf16(out, reinterpret_cast<const uint8_t*>(utf16be.data()), utf16be.size(),
                              true);
    return out;
}

}  // namespace

void PdfCMap::addChar(const std::string& code, const std::string& utf16be) {
    if (chars_.size() < kMaxEntries) {
        chars_[codeOf(code)] = utf8Of(utf16be);
    }
}

void PdfCMap::parse(const std::string& text) {
    PdfParser parser(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    enum class Section { kNone, kChar, kRange } section = Section::kNone;
    std::vector<PdfObject> operands;
    PdfObject o;
    while (parser.nextObject(o)) {
        if (o.is(PdfObject::Type::kKeyword)) {
            if (o.text == "beginbfchar") {
                section = Section::kChar;
            } else if (o.text == "beginbfrange") {
                section = Section::kRange;
            } else if (o.text == "endbfchar" || o.text == "endbfrange") {
                section = Section::kNone;
            }
            operands.clear();
            continue;
        }
        if (section == Section::kNone) {
            continue;
        }
        operands.push_back(std::move(o));
        if (section == Section::kChar && operands.size() == 2) {
            if (operands[0].is(PdfObject::Type::kString) &&
                operands[1].is(PdfObject::Type::kString)) {
                addChar(operands[0].text, operands[1].text);
            }
            operands.clear();
        } else if (section == Section::kRange && operands.size() == 3) {
            const PdfObject& dst = operands[2];
            if (operands[0].is(PdfObject::Type::kString) &&
                operands[1].is(PdfObject::Type::kString) && ranges_.size() < kMaxEntries) {
                Range r;
                r.low = codeOf(operands[0].text);
                r.high = codeOf(operands[1].text);
                if (r.low <= r.high && dst.is(PdfObject::Type::kString)) {
                    for (size_t k = 0; k + 1 < dst.text.size(); k += 2) {
                        r.first.push_back(
                            static_cast<uint16_t>(static_cast<uint8_t>(dst.text[k]) << 8 |
                                                  static_cast<uint8_t>(dst.text[k + 1])));
                    }
                    ranges_.push_back(std::move(r));
                } else if (r.low <= r.high && dst.is(PdfObject::Type::kArray)) {
                    for (const PdfObject& each : dst.values) {
                        r.each.push_back(each.is(PdfObject::Type::kString) ? utf8Of(each.text)
                                                                           : std::string());
                    }
                    ranges_.push_back(std::move(r));
                }
            }
            operands.clear();
        }
    }
    std::sort(ranges_.begin(), ranges_.end(),
              [](const Range& a, const Range& b) { return a.low < b.low; });
}

bool PdfCMap::append(uint32_t code, std::string& out) const {
    const auto found = chars_.find(code);
    if (found != chars_.end()) {
        out += found->second;
        return true;
    }
    // The range with the greatest low end at or below the code (ranges of
    // one map do not overlap).
    auto above = std::upper_bound(ranges_.begin(), ranges_.end(), code,
                                  [](uint32_t c, const Range& r) { return c < r.low; });
    if (above != ranges_.begin()) {
        const Range& r = *(above - 1);
        if (code > r.high) {
            return false;
        }
        const uint32_t offset = code - r.low;
        if (!r.each.empty()) {
            if (offset >= r.each.size()) {
                return false;
            }
            out += r.each[offset];
            return true;
        }
        if (r.first.empty()) {
            return false;
        }
        std::string utf16;
        for (size_t k = 0; k < r.first.size(); ++k) {
            const uint16_t unit =
                static_cast<uint16_t>(k + 1 == r.first.size() ? r.first[k] + offset : r.first[k]);
            utf16 += static_cast<char>(unit >> 8);
            utf16 += static_cast<char>(unit & 0xFF);
        }
        out += utf8Of(utf16);
        return true;
    }
    return false;
}

}  // namespace quarl_agent
