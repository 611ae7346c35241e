#include "tools/dlp-inspect/PrintableText.h"

#include <cstdint>
#include <type_traits>

#include "util/Utf8Text.h"

namespace quarl_inspect {

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

bool isHighSurrogate(uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code unit at `i`, without sign extension where wchar_t is signed.
uint32_t unitAt(const std::wstring& text, size_t i) {
    return static_cast<uint32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
}

}  // namespace

void PrintableText::appendEscaped(std::string& out, unsigned value) {
    static const char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[(value >> 4) & 0xF];
    out += kDigits[value & 0xF];
}

std::string PrintableText::fromModelText(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Each wchar_t holds one 16-bit code unit; anything wider is not text
        // the marshalling layer produces.
        uint32_t code = unitAt(text, i);
        if (isHighSurrogate(code) && i + 1 < text.size() && isLowSurrogate(unitAt(text, i + 1))) {
            const uint32_t low = unitAt(text, ++i);
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code > 0xFFFF || isHighSurrogate(code) || isLowSurrogate(code)) {
            code = kReplacement;
        }
        const bool control = (code < 0x20 && code != '\t' && code != '\n') || code == 0x7F ||
                             (code >= 0x80 && code <= 0x9F);
        if (control) {
            appendEscaped(out, code);
        } else {
            quarl_util::Utf8Text::append(out, code);
        }
    }
    return out;
}

std::string PrintableText::fromBytes(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte <= 0x7E) {
            out += c;
        } else {
            appendEscaped(out, byte);
        }
    }
    return out;
}

}  // namespace quarl_inspect
