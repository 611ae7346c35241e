#include "tests/host/JsonLine.h"

#include <stdexcept>

namespace {

class Reader {
  public:
    explicit Reader(const std::string& text) : text_(text) {}

    bool atEnd() const { return pos_ >= text_.size(); }
    bool take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool word(const char* literal) {
        const std::string w(literal);
        if (text_.compare(pos_, w.size(), w) == 0) {
            pos_ += w.size();
            return true;
        }
        return false;
    }
    bool string(std::string* out) {
        if (!take('"')) {
            return false;
        }
        out->clear();
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '"') {
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (pos_ >= text_.size()) {
                return false;
            }
            const char e = text_[pos_++];
            switch (e) {
                case '"':
                    *out += '"';
                    break;
                case '\\':
                    *out += '\\';
                    break;
                case '/':
                    *out += '/';
                    break;
                case 'n':
                    *out += '\n';
                    break;
                case 'r':
                    *out += '\r';
                    break;
                case 't':
                    *out += '\t';
                    break;
                case 'u': {
                    if (pos_ + 4 > text_.size()) {
                        return false;
                    }
                    const unsigned long code = std::stoul(text_.substr(pos_, 4), nullptr, 16);
                    pos_ += 4;
                    if (code > 0xff) {
                        return false;  // the host escapes only single bytes
                    }
                    *out += static_cast<char>(code);
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }
    bool number(uint64_t* out) {
        const size_t start = pos_;
        *out = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            *out = *out * 10 + static_cast<uint64_t>(text_[pos_++] - '0');
        }
        return pos_ > start;
    }

  private:
    const std::string& text_;
    size_t pos_ = 0;
};

}  // namespace

std::optional<JsonLine> JsonLine::parse(const std::string& line) {
    Reader reader(line);
    JsonLine result;
    if (!reader.take('{')) {
        return std::nullopt;
    }
    bool first = true;
    while (!reader.take('}')) {
        if (!first && !reader.take(',')) {
            return std::nullopt;
        }
        first = false;
        std::string name;
        if (!reader.string(&name) || !reader.take(':') || result.fields_.count(name) != 0) {
            return std::nullopt;
        }
        JsonValue value;
        if (reader.word("true")) {
            value.kind = JsonValue::Kind::kBool;
            value.boolean = true;
        } else if (reader.word("false")) {
            value.kind = JsonValue::Kind::kBool;
        } else if (reader.word("null")) {
            value.kind = JsonValue::Kind::kNull;
        } else if (reader.take('[')) {
            value.kind = JsonValue::Kind::kStrings;
            bool firstItem = true;
            while (!reader.take(']')) {
                std::string item;
                if ((!firstItem && !reader.take(',')) || !reader.string(&item)) {
                    return std::nullopt;
                }
                firstItem = false;
                value.strings.push_back(item);
            }
        } else if (reader.string(&value.text)) {
            value.kind = JsonValue::Kind::kString;
        } else if (reader.number(&value.number)) {
            value.kind = JsonValue::Kind::kNumber;
        } else {
            return std::nullopt;
        }
        result.order_.push_back(name);
        result.fields_.emplace(name, value);
    }
    if (!reader.atEnd()) {
        return std::nullopt;
    }
    return result;
}

const JsonValue& JsonLine::get(const std::string& name, JsonValue::Kind kind) const {
    const JsonValue& value = fields_.at(name);
    if (value.kind != kind) {
        throw std::out_of_range("field " + name + " has another kind");
    }
    return value;
}

const std::string& JsonLine::text(const std::string& name) const {
    return get(name, JsonValue::Kind::kString).text;
}
uint64_t JsonLine::number(const std::string& name) const {
    return get(name, JsonValue::Kind::kNumber).number;
}
bool JsonLine::boolean(const std::string& name) const {
    return get(name, JsonValue::Kind::kBool).boolean;
}
bool JsonLine::isNull(const std::string& name) const {
    return fields_.at(name).kind == JsonValue::Kind::kNull;
}
const std::vector<std::string>& JsonLine::strings(const std::string& name) const {
    return get(name, JsonValue::Kind::kStrings).strings;
}
