#include "util/JsonText.h"

#include "util/Utf8Text.h"

namespace quarl_util {

namespace {

void appendEscapedByte(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

}  // namespace

std::string JsonText::quote(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + 2);
    append(out, bytes);
    return out;
}

void JsonText::append(std::string& out, std::string_view bytes) {
    out += '"';
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            appendEscapedByte(out, c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const size_t length = Utf8Text::sequenceLength(bytes, i)) {
            out.append(bytes.data() + i, length);
            i += length;
            continue;
        } else {
            appendEscapedByte(out, c);
        }
        ++i;
    }
    out += '"';
}

}  // namespace quarl_util
