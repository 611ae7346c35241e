/*
 * Converts a body to UTF-8 piece by piece, with results that do not depend on where the writes are
 * split. When the source leaves the encoding open, bytes collect in head_ until decide() sets
 * mode_, and are then replayed through write(). Converted text gathers in buffer_ and reaches the
 * next sink when that fills or at finish(), whereas passed-through bytes are forwarded at once.
 */
#include "engine/decode/TranscodeDecoder.h"

#include "engine/decode/TextEncoding.h"
#include "engine/detect/TextClass.h"

namespace quarl_agent {

// On false, source is left as the caller set it.
bool TranscodeDecoder::sourceOfCharset(std::string_view charset, Source& source) {
    const std::string c = TextClass::lowered(charset);
    if (c == "utf-16" || c == "ucs-2" || c == "unicode") {
        source = Source::kUtf16;
    } else if (c == "utf-16le" || c == "unicodefffe") {
        source = Source::kUtf16Le;
    } else if (c == "utf-16be") {
        source = Source::kUtf16Be;
    } else if (c == "iso-8859-1" || c == "latin1" || c == "iso_8859-1" || c == "l1" ||
               c == "windows-1252" || c == "cp1252" || c == "x-cp1252") {
        source = Source::kWindows1252;
    } else {
        return false;
    }
    return true;
}

// kUtf16 and kSniffUtf16 match no branch and stay in kDeciding, so the opening bytes choose. The
// other sources are settled from the start and never reach decide().
TranscodeDecoder::TranscodeDecoder(Source source, ByteSink& next) : source_(source), next_(next) {
    if (source == Source::kUtf16Le) {
        mode_ = Mode::kUtf16Le;
    } else if (source == Source::kUtf16Be) {
        mode_ = Mode::kUtf16Be;
    } else if (source == Source::kWindows1252) {
        mode_ = Mode::kWindows1252;
    }
}

TranscodeDecoder::~TranscodeDecoder() = default;

// A byte order mark settles the mode as soon as two bytes are there; without one it takes
// kUtf16SniffBytes or the end of the body. The mode stays unchanged when kUndecided is returned.
size_t TranscodeDecoder::decide(const uint8_t* data, size_t size, bool atEnd) {
    size_t bom = 0;
    const TextEncoding::Utf16 found = TextEncoding::detectUtf16(data, size, bom);
    // Without a mark the zero bytes decide, always over the same opening
    // bytes, however the body arrives.
    if (bom == 0 && !atEnd && size < TextEncoding::kUtf16SniffBytes) {
        return kUndecided;
    }
    if (found == TextEncoding::Utf16::kLittleEndian) {
        mode_ = Mode::kUtf16Le;
    } else if (found == TextEncoding::Utf16::kBigEndian) {
        mode_ = Mode::kUtf16Be;
    } else {
        // A charset of UTF-16 with neither mark nor pattern is big-endian;
        // a body only sniffed is not UTF-16 at all.
        mode_ = source_ == Source::kUtf16 ? Mode::kUtf16Be : Mode::kPass;
    }
    return bom;
}

void TranscodeDecoder::write(const uint8_t* data, size_t size) {
    if (size == 0) {
        return;
    }
    if (mode_ == Mode::kPass) {
        next_.write(data, size);
        return;
    }
    if (mode_ == Mode::kDeciding) {
        if (head_.empty()) {  // a first write long enough is looked at in place
            const size_t bom = decide(data, size, false);
            if (bom != kUndecided) {
                // mode_ is set by now, so this nested call cannot come back to this branch. If the
                // write held only the mark, the size is 0 and it returns at once.
                write(data + bom, size - bom);
                return;
            }
        }
        head_.insert(head_.end(), data, data + size);
        takeHead(false);
        return;
    }
    transcode(data, size);
}

void TranscodeDecoder::takeHead(bool atEnd) {
    const size_t bom = decide(head_.data(), head_.size(), atEnd);
    if (bom == kUndecided) {
        return;
    }
    // Moved into a local so that the held bytes are freed once they have been replayed.
    std::vector<uint8_t> head;
    head.swap(head_);
    write(head.data() + bom, head.size() - bom);
}

void TranscodeDecoder::transcode(const uint8_t* data, size_t size) {
    if (mode_ == Mode::kWindows1252) {
        for (size_t k = 0; k < size; ++k) {
            put(data[k] < 0x80 ? data[k] : TextEncoding::windows1252(data[k]));
        }
        return;
    }
    const bool big = mode_ == Mode::kUtf16Be;
    size_t k = 0;
    // Completes the unit that the previous write cut in two. In little-endian, AC at the end of
    // one write and 20 at the start of the next give 0x20AC; pairing then resumes at index 1.
    if (haveOdd_ && size > 0) {
        putUnit(big ? (odd_ << 8 | data[0]) : (data[0] << 8 | odd_));
        haveOdd_ = false;
        k = 1;
    }
    for (; k + 1 < size; k += 2) {
        putUnit(big ? (data[k] << 8 | data[k + 1]) : (data[k + 1] << 8 | data[k]));
    }
    if (k < size) {
        haveOdd_ = true;
        odd_ = data[k];
    }
}

// Follows the same surrogate rules as TextEncoding::appendUtf16, but high_ is a member, so a pair
// may also be split between writes.
void TranscodeDecoder::putUnit(uint32_t unit) {
    if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (high_ != 0) {
            put(TextEncoding::kReplacement);
        }
        high_ = unit;
        return;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF && high_ != 0) {
        put(0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00));
        high_ = 0;
        return;
    }
    if (high_ != 0) {
        put(TextEncoding::kReplacement);
        high_ = 0;
    }
    put(unit);
}

void TranscodeDecoder::put(uint32_t cp) {
    // Four bytes is the longest UTF-8 form, so making room first keeps encodeUtf8() inside
    // buffer_.
    if (used_ + 4 > kBufferBytes) {
        flush();
    }
    used_ += TextEncoding::encodeUtf8(cp, buffer_ + used_);
}

void TranscodeDecoder::flush() {
    if (used_ > 0) {
        next_.write(buffer_, used_);
        used_ = 0;
    }
}

void TranscodeDecoder::finish() {
    // This has to come first: replaying the held bytes can itself leave an odd byte or a high
    // surrogate behind, which the next step reports. The flush must then precede next_.finish(),
    // or the last text would arrive after the end.
    if (mode_ == Mode::kDeciding) {
        takeHead(true);
    }
    // One U+FFFD stands for the broken end, even when both a surrogate and an odd byte are
    // waiting.
    if (high_ != 0 || haveOdd_) {
        put(TextEncoding::kReplacement);  // a body that ends inside a character
        high_ = 0;
        haveOdd_ = false;
    }
    flush();
    next_.finish();
}

}  // namespace quarl_agent
