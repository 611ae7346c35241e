// The text readers: HTML, the transcoder in each of its sources, and the
// reader of base64 files in decoded text, chosen by the first byte; none
// writes differently for another chunking of its input.
#include <string>

#include "engine/decode/DecodeBudget.h"
#include "engine/decode/EmbeddedBase64Decoder.h"
#include "engine/decode/HtmlTextDecoder.h"
#include "engine/decode/TranscodeDecoder.h"
#include "fuzz/EngineDecoderFuzzer.h"

namespace {

using quarl_agent::TranscodeDecoder;

constexpr TranscodeDecoder::Source kSources[] = {
    TranscodeDecoder::Source::kUtf16, TranscodeDecoder::Source::kUtf16Le,
    TranscodeDecoder::Source::kUtf16Be, TranscodeDecoder::Source::kWindows1252,
    TranscodeDecoder::Source::kSniffUtf16};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const uint8_t choice = data[0] % 7;
    const auto make = [choice](quarl_agent::ByteSink& s) -> std::unique_ptr<quarl_agent::ByteSink> {
        if (choice == 0) {
            return std::make_unique<quarl_agent::HtmlTextDecoder>(s);
        }
        if (choice == 1) {
            return std::make_unique<quarl_fuzz::Budgeted<quarl_agent::EmbeddedBase64Decoder>>(
                quarl_agent::DecodeLimits(), [&s](quarl_agent::DecodeBudget& b) {
                    return quarl_agent::EmbeddedBase64Decoder(s, b, 0);
                });
        }
        return std::make_unique<TranscodeDecoder>(kSources[choice - 2], s);
    };
    quarl_fuzz::decodeBothWays(data + 1, size - 1, make);
    return 0;
}
