// Feeds arbitrary bytes to every decoding path of dlp-inspect at once: as a
// frame, as a bare marshalled object, as hex text (whose bytes are decoded as
// an object in turn), and as an HTTP-DATA content, unmasked and masked. Bad
// input must come back as an error whose offset lies within the input; a
// crash, a sanitizer report, an escaping exception or a hang is a finding.
// The paths must agree with each other:
//   - a frame built around the input decodes exactly as the input does, its
//     offsets shifted by the 10 header bytes;
//   - the hex text of the input decodes exactly as the input does;
//   - an HTTP-DATA content reads the same masked with a key as unmasked;
// and what is printed holds no control character but tab and line feed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "dlp/ContentMask.h"
#include "dlp/HexCodec.h"
#include "tools/dlp-inspect/ContentInspector.h"
#include "tools/dlp-inspect/InspectError.h"
#include "tools/dlp-inspect/InspectTypes.h"
#include "tools/dlp-inspect/MessageDecoder.h"

namespace {

using quarl_inspect::ContentInspector;
using quarl_inspect::InspectError;
using quarl_inspect::InspectTypes;
using quarl_inspect::MessageDecoder;
using Bytes = std::vector<uint8_t>;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void requirePrintable(const std::string& text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        require(byte >= 0x20 || byte == '\t' || byte == '\n');
        require(byte != 0x7F);
    }
}

void requireSound(const MessageDecoder::Result& result, size_t size) {
    if (result.ok) {
        require(!result.modelText.empty() && result.modelText.front() == '<' &&
                result.modelText.back() == '\n');
        requirePrintable(result.modelText);
    } else {
        require(result.error.offset.has_value() && *result.error.offset <= size);
        requirePrintable(result.error.text());
    }
}

void requireSame(const MessageDecoder::Result& a, const MessageDecoder::Result& b,
                 size_t offsetShift) {
    require(a.ok == b.ok);
    if (a.ok) {
        require(a.modelText == b.modelText);
    } else {
        require(*a.error.offset + offsetShift == *b.error.offset);
    }
}

const char kHexDigits[] = "0123456789abcdef";

std::string hexOf(const Bytes& bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        text += kHexDigits[bytes[i] >> 4];
        text += kHexDigits[bytes[i] & 0xF];
        if (i % 7 == 6) {
            text += ' ';  // blanks between bytes are allowed
        }
    }
    return text;
}

bool describeHttpData(const std::string& content, const quarl_dlp::ContentMask& mask,
                      std::string& printed, InspectError& error) {
    std::istringstream in(content);
    std::ostringstream out;
    const bool ok = ContentInspector::describeHttpData(in, mask, out, &error);
    printed = out.str();
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes bytes(data, data + size);
    const MessageDecoder decoder(InspectTypes::registrar());

    const MessageDecoder::Result bare = decoder.decodeObject(bytes);
    requireSound(bare, size);
    requireSound(decoder.decodeFrame(bytes), size);

    // The input framed: random bytes taken from the input, the masked half
    // computed. Inputs of fewer than 5 bytes cannot be framed.
    if (size >= 5) {
        Bytes frame;
        for (size_t i = 0; i < 5; ++i) {
            frame.push_back(static_cast<uint8_t>(data[i] * 31 + 7));
        }
        for (size_t i = 0; i < 5; ++i) {
            frame.push_back(static_cast<uint8_t>(frame[i] ^ data[i]));
        }
        frame.insert(frame.end(), bytes.begin(), bytes.end());
        const MessageDecoder::Result framed = decoder.decodeFrame(frame);
        requireSound(framed, frame.size());
        requireSame(bare, framed, 10);
    }

    // The input as hex text of its own bytes, and as hex text itself.
    quarl_dlp::HexError hexError;
    const auto decodedHex =
        quarl_dlp::hexDecode(hexOf(bytes), quarl_dlp::HexBlanks::kIgnored, &hexError);
    require(decodedHex.has_value() && *decodedHex == bytes);
    const std::string text(bytes.begin(), bytes.end());
    const auto parsed = quarl_dlp::hexDecode(text, quarl_dlp::HexBlanks::kIgnored, &hexError);
    if (parsed.has_value()) {
        require(parsed->size() <= size / 2);
        requireSound(decoder.decodeObject(*parsed), parsed->size());
    } else {
        require(hexError.offset < size);
        requirePrintable(hexError.reason);
    }

    // The input as an HTTP-DATA content, unmasked and masked with a key.
    std::string plainPrinted;
    InspectError plainError;
    const bool plainOk = describeHttpData(text, quarl_dlp::ContentMask(), plainPrinted, plainError);
    const Bytes key{0x5A, 0x01, 0xC3};
    const quarl_dlp::ContentMask mask(key);
    std::string masked = text;
    mask.apply(reinterpret_cast<uint8_t*>(masked.data()), masked.size(), 0);
    std::string maskedPrinted;
    InspectError maskedError;
    const bool maskedOk = describeHttpData(masked, mask, maskedPrinted, maskedError);
    require(plainOk == maskedOk);
    if (plainOk) {
        require(plainPrinted == maskedPrinted);
        requirePrintable(plainPrinted);
    } else {
        require(plainError.text() == maskedError.text());
        require(plainError.offset.has_value() && *plainError.offset <= size);
    }
    return 0;
}
