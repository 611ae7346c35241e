// JSON bodies: strings, escapes, numbers and the raw fallback, with the
// nested form decoding of strings; chunking never changes the output, nor
// does reading the text in blocks rather than byte by byte, nor reading the
// blocks with SSE2 rather than AVX2, nor does form decoding the strings as
// they go rather than the whole output afterwards.
#include "engine/decode/DecodeBudget.h"
#include "engine/decode/FormDecoder.h"
#include "engine/decode/JsonDecoder.h"
#include "fuzz/EngineDecoderFuzzer.h"

namespace {

using quarl_agent::VectorPath;
using Decoder = quarl_fuzz::Budgeted<quarl_agent::JsonDecoder>;

// A JSON decoder on a budget of its own, reading its text on `path`.
std::unique_ptr<Decoder> json(quarl_agent::ByteSink& out, VectorPath path = VectorPath::kAvx2,
                              int depth = 0) {
    return std::make_unique<Decoder>(quarl_agent::DecodeLimits(),
                                     [&out, path, depth](quarl_agent::DecodeBudget& b) {
                                         return quarl_agent::JsonDecoder(out, b, depth, path);
                                     });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string out =
        quarl_fuzz::decodeBothWays(data, size, [](quarl_agent::ByteSink& s) { return json(s); });
    if (size > 1) {
        quarl_agent_test::StringSink byteWise;
        const auto decoder = json(byteWise, VectorPath::kScalar);
        decoder->write(data + 1, size - 1);
        decoder->finish();
        if (byteWise.text != out) {
            std::abort();
        }
        quarl_agent_test::StringSink sse2;
        const auto sse2Blocks = json(sse2, VectorPath::kSse2);
        sse2Blocks->write(data + 1, size - 1);
        sse2Blocks->finish();
        if (sse2.text != out) {
            std::abort();
        }
        // With no room for the nested layer the strings come out as they
        // are: one form decoder over all of that writes the same.
        quarl_agent_test::StringSink formed;
        quarl_agent::FormDecoder form(formed, quarl_agent::FormDecoder::Mode::kForm);
        const auto unnested =
            json(form, VectorPath::kAvx2, quarl_agent::DecodeLimits::kDefaultMaxNesting - 1);
        unnested->write(data + 1, size - 1);
        unnested->finish();
        if (formed.text != out) {
            std::abort();
        }
    }
    return 0;
}
