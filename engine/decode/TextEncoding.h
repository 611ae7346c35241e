#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quarl_agent {

// Character encodings the engine reads text in, and the conversions to
// UTF-8 that its decoders share (the detectors read UTF-8 bytes).
class TextEncoding {
  public:
    enum class Utf16 { kNone, kLittleEndian, kBigEndian };

    static constexpr uint32_t kReplacement = 0xFFFD;
    // What detectUtf16 needs to see to decide without a byte order mark.
    static constexpr size_t kUtf16SniffBytes = 64;

    // Whether data[0, size) is UTF-16 text, and in which byte order: by its
    // byte order mark (`bomLength` set to 2), or by the zero bytes that ASCII
    // text has in every other byte (at least kUtf16SniffBytes, or all of a
    // shorter body; `bomLength` set to 0). For the content sniffer too.
    static Utf16 detectUtf16(const uint8_t* data, size_t size, size_t& bomLength);

    // Writes the UTF-8 form of code point `cp` (a surrogate or a value past
    // U+10FFFF as U+FFFD) to out[0, 4); returns its length.
    static size_t encodeUtf8(uint32_t cp, uint8_t* out);
    static void appendUtf8(std::string& out, uint32_t cp);
    // The code point of a windows-1252 byte (ISO-8859-1 for the bytes that
    // windows-1252 leaves undefined).
    static uint32_t windows1252(uint8_t byte);
    // Appends UTF-16 text (whole code units; a lone surrogate as U+FFFD).
    static void appendUtf16(std::string& out, const uint8_t* data, size_t size, bool bigEndian);
};

}  // namespace quarl_agent
