#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/decode/PdfObject.h"

namespace quarl_agent {

// Reads PDF objects from data[0, size) at a position: numbers, strings
// (literal with their escapes, hexadecimal), names (#xx decoded), arrays,
// dictionaries, references ("12 0 R"), keywords (operators of a content
// stream, "obj", "endobj"), and an indirect object with its stream. Never
// reads past `size`; nesting deeper than kMaxDepth, or a string or array
// larger than its cap, fails the object rather than the process. The
// buffer is borrowed.
class PdfParser {
  public:
    static constexpr int kMaxDepth = 32;
    static constexpr size_t kMaxItems = 1u << 20;  // items of one array or dictionary

    PdfParser(const uint8_t* data, size_t size, size_t pos = 0)
        : data_(data), size_(size), pos_(pos) {}

    size_t pos() const { return pos_; }
    void seek(size_t pos) { pos_ = pos < size_ ? pos : size_; }
    bool atEnd();

    // The next object; false at the end, or where what follows is no object
    // (then `pos` has moved past at least one byte).
    bool next(PdfObject& out) { return parse(out, 0); }
    // The next object, past any bytes that start none; false at the end.
    bool nextObject(PdfObject& out);
    // "N G obj <object> [stream ... endstream]" at the position: sets
    // `number` and the object (a stream with its bytes).
    bool indirect(uint32_t& number, PdfObject& out);

    // The index of the first `what` in data[from, size), or size.
    static size_t find(const uint8_t* data, size_t from, size_t size, std::string_view what);

    static bool isWhite(uint8_t c) {
        return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0;
    }
    static bool isDelimiter(uint8_t c) {
        return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
               c == '}' || c == '/' || c == '%';
    }

  private:
    void skipWhite();
    bool parse(PdfObject& out, int depth);
    bool number(PdfObject& out);
    void referenceAfter(PdfObject& out);
    bool literalString(PdfObject& out);
    bool hexString(PdfObject& out);
    void name(PdfObject& out);
    bool array(PdfObject& out, int depth);
    bool dictionary(PdfObject& out, int depth);
    void keyword(PdfObject& out);
    void streamAfter(PdfObject& dict);

    const uint8_t* data_;
    size_t size_;
    size_t pos_;
};

}  // namespace quarl_agent
