#include "engine/decode/HtmlTextDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/decode/ByteSearch.h"
#include "engine/decode/TextEncoding.h"
#include "engine/detect/TextClass.h"

namespace quarl_agent {

namespace {

constexpr int32_t kNothing = -2;  // a reference that shows nothing

struct NamedReference {
    const char* name;
    int32_t value;
};

// The references that text uses, with the spaces and invisible characters
// read as what a person sees.
constexpr NamedReference kNamed[] = {
    {"amp", '&'},      {"lt", '<'},       {"gt", '>'},        {"quot", '"'},      {"apos", '\''},
    {"nbsp", ' '},     {"ensp", ' '},     {"emsp", ' '},      {"thinsp", ' '},    {"numsp", ' '},
    {"puncsp", ' '},   {"shy", kNothing}, {"zwnj", kNothing}, {"zwj", kNothing},  {"lrm", kNothing},
    {"rlm", kNothing}, {"hyphen", '-'},   {"dash", '-'},      {"minus", '-'},     {"ndash", 0x2013},
    {"mdash", 0x2014}, {"period", '.'},   {"comma", ','},     {"colon", ':'},     {"commat", '@'},
    {"sol", '/'},      {"num", '#'},      {"plus", '+'},      {"equals", '='},    {"lowbar", '_'},
    {"Tab", ' '},      {"NewLine", '\n'}, {"copy", 0xA9},     {"reg", 0xAE},      {"trade", 0x2122},
    {"euro", 0x20AC},  {"pound", 0xA3},   {"yen", 0xA5},      {"cent", 0xA2},     {"sect", 0xA7},
    {"deg", 0xB0},     {"middot", 0xB7},  {"bull", 0x2022},   {"hellip", 0x2026}, {"laquo", 0xAB},
    {"raquo", 0xBB},   {"lsquo", 0x2018}, {"rsquo", 0x2019},  {"ldquo", 0x201C},  {"rdquo", 0x201D},
    {"times", 0xD7},   {"auml", 0xE4},    {"ouml", 0xF6},     {"uuml", 0xFC},     {"Auml", 0xC4},
    {"Ouml", 0xD6},    {"Uuml", 0xDC},    {"szlig", 0xDF},    {"eacute", 0xE9},   {"egrave", 0xE8},
    {"aacute", 0xE1},  {"agrave", 0xE0},  {"ccedil", 0xE7},   {"ntilde", 0xF1},
};

// Tags whose start or end breaks a line, and those that are a space.
constexpr const char* kLineTags[] = {
    "br",      "p",       "div",    "li",     "tr",         "h1",    "h2",     "h3",      "h4",
    "h5",      "h6",      "table",  "ul",     "ol",         "pre",   "hr",     "dt",      "dd",
    "section", "article", "header", "footer", "blockquote", "title", "option", "textarea"};
constexpr const char* kSpaceTags[] = {"td", "th", "input", "img", "label", "button"};

bool isInvisible(uint32_t cp) {
    return cp == 0xAD || cp == 0x200B || cp == 0x200C || cp == 0x200D || cp == 0x2060 ||
           cp == 0xFEFF || cp == 0x200E || cp == 0x200F;
}

bool isWideSpace(uint32_t cp) {
    return cp == 0xA0 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

bool isNameByte(uint8_t c) {
    return TextClass::isAlnum(c) || c == '#';
}

}  // namespace

HtmlTextDecoder::HtmlTextDecoder(ByteSink& next) : next_(next) {}

HtmlTextDecoder::~HtmlTextDecoder() = default;

int32_t HtmlTextDecoder::referenceValue(const std::string& name) {
    if (name.size() >= 2 && name[0] == '#') {
        const bool hex = name[1] == 'x' || name[1] == 'X';
        const std::string digits = name.substr(hex ? 2 : 1);
        if (digits.empty() || digits.size() > 8) {
            return -1;
        }
        for (char c : digits) {
            const auto b = static_cast<uint8_t>(c);
            if (hex ? TextClass::hexValue(b) < 0 : !TextClass::isDigit(b)) {
                return -1;
            }
        }
        const long v = std::strtol(digits.c_str(), nullptr, hex ? 16 : 10);
        return v > 0x10FFFF ? static_cast<int32_t>(TextEncoding::kReplacement)
                            : static_cast<int32_t>(v);
    }
    for (const NamedReference& r : kNamed) {
        if (name == r.name) {
            return r.value;
        }
    }
    return -1;
}

void HtmlTextDecoder::put(uint8_t c) {
    if (used_ == kBufferBytes) {
        flush();
    }
    buffer_[used_++] = c;
}

void HtmlTextDecoder::putBytes(const uint8_t* data, size_t size) {
    while (size > 0) {
        if (used_ == kBufferBytes) {
            flush();
        }
        const size_t n = std::min(size, kBufferBytes - used_);
        std::memcpy(buffer_ + used_, data, n);
        used_ += n;
        data += n;
        size -= n;
    }
}

void HtmlTextDecoder::putCodePoint(uint32_t cp) {
    if (isInvisible(cp)) {
        return;
    }
    if (isWideSpace(cp)) {
        cp = ' ';
    }
    if (used_ + 4 > kBufferBytes) {
        flush();
    }
    used_ += TextEncoding::encodeUtf8(cp, buffer_ + used_);
}

void HtmlTextDecoder::flush() {
    if (used_ > 0) {
        next_.write(buffer_, used_);
        used_ = 0;
    }
}

void HtmlTextDecoder::endReference(bool semicolon) {
    inReference_ = false;
    // A numeric reference may end without its ';', a named one may not.
    const bool numeric = reference_.size() > 2 && reference_[1] == '#';
    const int32_t v = semicolon || numeric ? referenceValue(reference_.substr(1)) : -1;
    if (v == kNothing) {
        return;
    }
    if (v >= 0) {
        putCodePoint(v == 0 ? TextEncoding::kReplacement : static_cast<uint32_t>(v));
        return;
    }
    // No reference: the text as it was written.
    putBytes(reinterpret_cast<const uint8_t*>(reference_.data()), reference_.size());
    if (semicolon) {
        put(';');
    }
}

void HtmlTextDecoder::reference(uint8_t c) {
    if (c == ';') {
        endReference(true);
        return;
    }
    if (isNameByte(c) && reference_.size() < kMaxReference) {
        reference_ += static_cast<char>(c);
        return;
    }
    endReference(false);
    if (state_ == State::kText) {
        text(c);
    } else {
        inTag(c);
    }
}

void HtmlTextDecoder::text(uint8_t c) {
    if (c == '&') {
        inReference_ = true;
        reference_ = "&";
    } else if (c == '<') {
        state_ = State::kTagOpen;
    } else {
        put(c);
    }
}

void HtmlTextDecoder::tagOpen(uint8_t c) {
    // A tag name opens with a letter ("<4" is text).
    const bool letter = TextClass::isAlnum(c) && !TextClass::isDigit(c);
    if (letter || c == '/' || c == '!' || c == '?') {
        state_ = State::kTagName;
        tagName_.clear();
        if (letter) {
            tagName_ += static_cast<char>(TextClass::lower(c));
        }
        return;
    }
    state_ = State::kText;
    put('<');
    text(c);
}

void HtmlTextDecoder::endTagName() {
    for (const char* t : kLineTags) {
        if (tagName_ == t) {
            put('\n');
            return;
        }
    }
    for (const char* t : kSpaceTags) {
        if (tagName_ == t) {
            put(' ');
            return;
        }
    }
}

void HtmlTextDecoder::inTag(uint8_t c) {
    switch (state_) {
        case State::kQuoted:
        case State::kUnquoted:
            if (state_ == State::kQuoted ? c == quote_ : (c == '>' || c <= ' ')) {
                put('\n');
                state_ = c == '>' ? State::kText : State::kInTag;
            } else if (c == '&') {
                inReference_ = true;
                reference_ = "&";
            } else {
                put(c);
            }
            return;
        case State::kTagName:
            if (TextClass::isAlnum(c) || c == '-') {
                if (tagName_.size() < kMaxTagName) {
                    tagName_ += static_cast<char>(TextClass::lower(c));
                }
                return;
            }
            state_ = State::kInTag;
            endTagName();
            break;
        case State::kAfterEquals:
            if (c <= ' ') {
                return;
            }
            if (c != '>') {
                // An attribute's value, on a line of its own.
                put('\n');
                if (c == '"' || c == '\'') {
                    state_ = State::kQuoted;
                    quote_ = c;
                } else {
                    state_ = State::kUnquoted;
                    inTag(c);
                }
                return;
            }
            break;
        default:
            break;
    }
    if (c == '>') {
        state_ = State::kText;
    } else if (c == '=') {
        state_ = State::kAfterEquals;
    }
}

void HtmlTextDecoder::write(const uint8_t* data, size_t size) {
    for (size_t k = 0; k < size; ++k) {
        const uint8_t c = data[k];
        if (inReference_) {
            reference(c);
            continue;
        }
        switch (state_) {
            case State::kText: {
                // Plain text up to the next '<' or '&' in one go.
                const size_t run = ByteSearch::findAny(data, k, size, '<', '&');
                putBytes(data + k, run - k);
                k = run;
                if (k < size) {
                    text(data[k]);
                }
                break;
            }
            case State::kTagOpen:
                tagOpen(c);
                break;
            default:
                inTag(c);
                break;
        }
    }
}

void HtmlTextDecoder::finish() {
    if (inReference_) {
        endReference(false);
    }
    if (state_ == State::kTagOpen) {
        put('<');
    }
    flush();
    next_.finish();
}

}  // namespace quarl_agent
