#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quarl_agent {

// One PDF object as PdfParser reads it. A dictionary keeps its keys and
// values side by side; a stream is its dictionary with a view of its bytes
// (still encoded) in the buffer that was parsed, which must outlive it.
struct PdfObject {
    enum class Type {
        kNull,
        kBool,
        kNumber,
        kString,
        kName,
        kKeyword,
        kArray,
        kDict,
        kRef,
        kStream
    };

    Type type = Type::kNull;
    bool boolean = false;
    double number = 0;
    std::string text;               // a string's bytes, a name without '/', a keyword
    std::vector<std::string> keys;  // kDict, kStream
    std::vector<PdfObject> values;  // kDict, kStream: the values of `keys`; kArray: the items
    uint32_t refNumber = 0;         // kRef
    const uint8_t* data = nullptr;  // kStream: its encoded bytes
    size_t size = 0;

    bool is(Type t) const { return type == t; }
    bool isName(std::string_view name) const { return type == Type::kName && text == name; }
    // A dictionary's or stream's value for `key`, or nullptr.
    const PdfObject* get(std::string_view key) const {
        for (size_t k = 0; k < keys.size(); ++k) {
            if (keys[k] == key) {
                return &values[k];
            }
        }
        return nullptr;
    }
};

}  // namespace quarl_agent
