#pragma once

// A reader for the host's JSON lines: one object whose values are strings,
// non-negative integers, true, false, null or arrays of strings. Anything
// else is a parse failure, so a test also proves the line is this shape.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct JsonValue {
    enum class Kind { kString, kNumber, kBool, kNull, kStrings };
    Kind kind = Kind::kNull;
    std::string text;
    uint64_t number = 0;
    bool boolean = false;
    std::vector<std::string> strings;
};

class JsonLine {
  public:
    // Null when `line` is not such an object.
    static std::optional<JsonLine> parse(const std::string& line);

    bool has(const std::string& name) const { return fields_.count(name) != 0; }
    // Each throws std::out_of_range (a failed test) for a missing field or a wrong kind.
    const std::string& text(const std::string& name) const;
    uint64_t number(const std::string& name) const;
    bool boolean(const std::string& name) const;
    bool isNull(const std::string& name) const;
    const std::vector<std::string>& strings(const std::string& name) const;
    std::vector<std::string> names() const { return order_; }

  private:
    const JsonValue& get(const std::string& name, JsonValue::Kind kind) const;

    std::map<std::string, JsonValue> fields_;
    std::vector<std::string> order_;
};
