#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/decode/ByteSink.h"

namespace quarl_agent {

// Decodes URL-encoded text as it streams: %XX becomes its byte and, for a
// form, '+' a space and '&' a line break (so fields read as lines). A '%'
// not followed by two hexadecimal digits stays as it is. The output is never
// longer than the input.
class FormDecoder : public ByteSink {
  public:
    enum class Mode {
        kForm,     // application/x-www-form-urlencoded: %XX, '+', '&'
        kPercent,  // %XX only (header values)
    };

    // How a write reaches `next`: decoded straight into the room `next`
    // lends (ByteSink::room) where it has that much, or always into this
    // decoder's own buffer and written on from there. Both write the same.
    enum class Writes { kDirect, kCopied };

    FormDecoder(ByteSink& next, Mode mode, Writes writes = Writes::kDirect);

    void write(const uint8_t* data, size_t size) override;
    void finish() override;

  private:
    static constexpr size_t kBufferBytes = 4096;

    void put(uint8_t c) {
        if (used_ == capacity_) {
            flush();
        }
        out_[used_++] = c;
    }
    void flush();
    void decodeByte(uint8_t c);
    void decode(const uint8_t* data, size_t size);

    ByteSink& next_;
    bool directWrites_;
    Mode mode_;
    int held_ = 0;           // 0, or 1 or 2: "%" or "%X" seen
    uint8_t heldDigit_ = 0;  // the X of "%X"
    uint8_t buffer_[kBufferBytes];
    uint8_t* out_ = buffer_;  // buffer_, or next_'s room while a write decodes into it
    size_t capacity_ = kBufferBytes;
    size_t used_ = 0;
};

}  // namespace quarl_agent
