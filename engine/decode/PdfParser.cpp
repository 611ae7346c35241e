#include "engine/decode/PdfParser.h"

#include <cstdlib>
#include <cstring>

#include "engine/detect/TextClass.h"

namespace quarl_agent {

namespace {

constexpr char kStream[] = "stream";
constexpr char kEndStream[] = "endstream";
constexpr size_t kEndStreamLength = sizeof(kEndStream) - 1;
constexpr size_t kMaxNumberLength = 32;

bool isRegular(uint8_t c) {
    return !PdfParser::isWhite(c) && !PdfParser::isDelimiter(c);
}

}  // namespace

void PdfParser::skipWhite() {
    while (pos_ < size_) {
        if (isWhite(data_[pos_])) {
            ++pos_;
        } else if (data_[pos_] == '%') {  // a comment, to the end of its line
            while (pos_ < size_ && data_[pos_] != '\n' && data_[pos_] != '\r') {
                ++pos_;
            }
        } else {
            return;
        }
    }
}

size_t PdfParser::find(const uint8_t* data, size_t from, size_t size, std::string_view what) {
    const size_t at = std::string_view(reinterpret_cast<const char*>(data), size).find(what, from);
    return at == std::string_view::npos ? size : at;
}

bool PdfParser::nextObject(PdfObject& out) {
    while (!atEnd()) {
        const size_t before = pos_;
        if (parse(out, 0)) {
            return true;
        }
        if (pos_ == before) {
            return false;
        }
    }
    return false;
}

bool PdfParser::atEnd() {
    skipWhite();
    return pos_ >= size_;
}

bool PdfParser::parse(PdfObject& out, int depth) {
    out = PdfObject();
    skipWhite();
    if (pos_ >= size_) {
        return false;
    }
    if (depth > kMaxDepth) {
        ++pos_;
        return false;
    }
    const uint8_t c = data_[pos_];
    switch (c) {
        case '(':
            return literalString(out);
        case '<':
            if (pos_ + 1 < size_ && data_[pos_ + 1] == '<') {
                return dictionary(out, depth);
            }
            return hexString(out);
        case '[':
            return array(out, depth);
        case '/':
            name(out);
            return true;
        case ')':
        case '>':
        case ']':
        case '{':
        case '}':
            ++pos_;  // a stray delimiter: no object
            return false;
        default:
            break;
    }
    if (TextClass::isDigit(c) || c == '-' || c == '+' || c == '.') {
        return number(out);
    }
    keyword(out);
    return true;
}

bool PdfParser::number(PdfObject& out) {
    const size_t start = pos_;
    while (pos_ < size_ && pos_ - start < kMaxNumberLength &&
           (TextClass::isDigit(data_[pos_]) || data_[pos_] == '-' || data_[pos_] == '+' ||
            data_[pos_] == '.')) {
        ++pos_;
    }
    char text[kMaxNumberLength + 1];
    std::memcpy(text, data_ + start, pos_ - start);
    text[pos_ - start] = 0;
    out.type = PdfObject::Type::kNumber;
    out.number = std::strtod(text, nullptr);
    const bool integer = std::strchr(text, '.') == nullptr && text[0] != '-' && text[0] != '+';
    if (integer) {
        referenceAfter(out);
    }
    return true;
}

void PdfParser::referenceAfter(PdfObject& out) {
    // "N G R": two unsigned integers and the keyword R.
    const size_t saved = pos_;
    skipWhite();
    size_t k = pos_;
    while (k < size_ && TextClass::isDigit(data_[k]) && k - pos_ < 6) {
        ++k;
    }
    if (k == pos_ || k >= size_ || !isWhite(data_[k])) {
        pos_ = saved;
        return;
    }
    while (k < size_ && isWhite(data_[k])) {
        ++k;
    }
    if (k < size_ && data_[k] == 'R' && (k + 1 >= size_ || !isRegular(data_[k + 1])) &&
        out.number >= 0 && out.number < 4294967296.0) {
        out.type = PdfObject::Type::kRef;
        out.refNumber = static_cast<uint32_t>(out.number);
        pos_ = k + 1;
        return;
    }
    pos_ = saved;
}

bool PdfParser::literalString(PdfObject& out) {
    out.type = PdfObject::Type::kString;
    ++pos_;  // '('
    int open = 1;
    while (pos_ < size_) {
        uint8_t c = data_[pos_++];
        if (c == '(') {
            ++open;
        } else if (c == ')' && --open == 0) {
            return true;
        } else if (c == '\\' && pos_ < size_) {
            c = data_[pos_++];
            switch (c) {
                case 'n':
                    c = '\n';
                    break;
                case 'r':
                    c = '\r';
                    break;
                case 't':
                    c = '\t';
                    break;
                case 'b':
                    c = '\b';
                    break;
                case 'f':
                    c = '\f';
                    break;
                case '\r':  // a line continuation
                    if (pos_ < size_ && data_[pos_] == '\n') {
                        ++pos_;
                    }
                    continue;
                case '\n':
                    continue;
                default:
                    if (c >= '0' && c <= '7') {  // up to three octal digits
                        unsigned v = c - '0';
                        for (int d = 0;
                             d < 2 && pos_ < size_ && data_[pos_] >= '0' && data_[pos_] <= '7';
                             ++d) {
                            v = v * 8 + (data_[pos_++] - '0');
                        }
                        c = static_cast<uint8_t>(v);
                    }
                    break;  // '\\', '(', ')' and any other byte stand for themselves
            }
        }
        out.text += static_cast<char>(c);
    }
    return true;  // unterminated: what was read
}

bool PdfParser::hexString(PdfObject& out) {
    out.type = PdfObject::Type::kString;
    ++pos_;  // '<'
    int high = -1;
    while (pos_ < size_) {
        const uint8_t c = data_[pos_++];
        if (c == '>') {
            break;
        }
        const int v = TextClass::hexValue(c);
        if (v < 0) {
            continue;  // white space (and junk) between digits
        }
        if (high < 0) {
            high = v;
        } else {
            out.text += static_cast<char>(high << 4 | v);
            high = -1;
        }
    }
    if (high >= 0) {
        out.text += static_cast<char>(high << 4);  // an odd digit count: the last is padded
    }
    return true;
}

void PdfParser::name(PdfObject& out) {
    out.type = PdfObject::Type::kName;
    ++pos_;  // '/'
    while (pos_ < size_ && isRegular(data_[pos_])) {
        const uint8_t c = data_[pos_++];
        const int high = c == '#' && pos_ + 1 < size_ ? TextClass::hexValue(data_[pos_]) : -1;
        const int low = high >= 0 ? TextClass::hexValue(data_[pos_ + 1]) : -1;
        if (low >= 0) {
            out.text += static_cast<char>(high << 4 | low);
            pos_ += 2;
        } else {
            out.text += static_cast<char>(c);
        }
    }
}

bool PdfParser::array(PdfObject& out, int depth) {
    out.type = PdfObject::Type::kArray;
    ++pos_;  // '['
    while (true) {
        skipWhite();
        if (pos_ >= size_) {
            return true;
        }
        if (data_[pos_] == ']') {
            ++pos_;
            return true;
        }
        if (out.values.size() >= kMaxItems) {
            return false;
        }
        PdfObject item;
        const size_t before = pos_;
        if (parse(item, depth + 1)) {
            out.values.push_back(std::move(item));
        } else if (pos_ == before) {
            ++pos_;
        }
    }
}

bool PdfParser::dictionary(PdfObject& out, int depth) {
    out.type = PdfObject::Type::kDict;
    pos_ += 2;  // "<<"
    while (true) {
        skipWhite();
        if (pos_ >= size_) {
            return true;
        }
        if (data_[pos_] == '>' && pos_ + 1 < size_ && data_[pos_ + 1] == '>') {
            pos_ += 2;
            return true;
        }
        if (out.keys.size() >= kMaxItems) {
            return false;
        }
        if (data_[pos_] != '/') {
            // Not a key: skip the object (a broken dictionary is read as
            // far as it goes).
            PdfObject skipped;
            const size_t before = pos_;
            if (!parse(skipped, depth + 1) && pos_ == before) {
                ++pos_;
            }
            continue;
        }
        PdfObject key;
        name(key);
        PdfObject value;
        const size_t before = pos_;
        if (!parse(value, depth + 1) && pos_ == before) {
            ++pos_;
        }
        out.keys.push_back(std::move(key.text));
        out.values.push_back(std::move(value));
    }
}

void PdfParser::keyword(PdfObject& out) {
    const size_t start = pos_;
    while (pos_ < size_ && isRegular(data_[pos_])) {
        ++pos_;
    }
    if (pos_ == start) {
        ++pos_;  // a byte that starts nothing
    }
    const std::string_view word(reinterpret_cast<const char*>(data_ + start), pos_ - start);
    if (word == "true" || word == "false") {
        out.type = PdfObject::Type::kBool;
        out.boolean = word == "true";
    } else if (word == "null") {
        out.type = PdfObject::Type::kNull;
    } else {
        out.type = PdfObject::Type::kKeyword;
        out.text = std::string(word);
    }
}

bool PdfParser::indirect(uint32_t& number, PdfObject& out) {
    PdfObject n;
    PdfObject g;
    PdfObject obj;
    if (!next(n) || !n.is(PdfObject::Type::kNumber) || !next(g) ||
        !g.is(PdfObject::Type::kNumber) || !next(obj) || !obj.is(PdfObject::Type::kKeyword) ||
        obj.text != "obj" || n.number < 0 || n.number >= 4294967296.0) {
        return false;
    }
    number = static_cast<uint32_t>(n.number);
    if (!next(out)) {
        return false;
    }
    if (out.is(PdfObject::Type::kDict)) {
        streamAfter(out);
    }
    return true;
}

void PdfParser::streamAfter(PdfObject& dict) {
    size_t k = pos_;
    while (k < size_ && isWhite(data_[k])) {
        ++k;
    }
    const size_t keywordLength = sizeof(kStream) - 1;
    if (k + keywordLength > size_ || std::memcmp(data_ + k, kStream, keywordLength) != 0) {
        return;
    }
    k += keywordLength;
    // The keyword ends with CR LF or LF (a lone CR is taken too).
    if (k < size_ && data_[k] == '\r') {
        ++k;
    }
    if (k < size_ && data_[k] == '\n') {
        ++k;
    }
    dict.type = PdfObject::Type::kStream;
    dict.data = data_ + k;
    // The stated length where it is a direct number that "endstream"
    // follows; else up to the next "endstream".
    const PdfObject* length = dict.get("Length");
    if (length != nullptr && length->is(PdfObject::Type::kNumber) && length->number >= 0 &&
        length->number <= static_cast<double>(size_ - k)) {
        const size_t n = static_cast<size_t>(length->number);
        size_t e = k + n;
        while (e < size_ && isWhite(data_[e])) {
            ++e;
        }
        if (e + kEndStreamLength <= size_ &&
            std::memcmp(data_ + e, kEndStream, kEndStreamLength) == 0) {
            dict.size = n;
            pos_ = e + kEndStreamLength;
            return;
        }
    }
    size_t e = find(data_, k, size_, kEndStream);
    pos_ = e < size_ ? e + kEndStreamLength : size_;
    // The line break before "endstream" is not part of the data.
    if (e > k && data_[e - 1] == '\n') {
        --e;
    }
    if (e > k && data_[e - 1] == '\r') {
        --e;
    }
    dict.size = e - k;
}

}  // namespace quarl_agent
