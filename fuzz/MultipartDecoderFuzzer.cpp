// Multipart bodies with the boundary "b": delimiters across chunks, part
// headers, nested parts decoded by their own types (up to the nesting cap);
// chunking never changes the output, nor does searching content for the
// whole delimiter rather than matching it byte by byte.
#include "engine/decode/BodyDecoder.h"
#include "engine/decode/DecodeBudget.h"
#include "engine/decode/MultipartDecoder.h"
#include "fuzz/EngineDecoderFuzzer.h"

namespace {

constexpr uint64_t kCap = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string out = quarl_fuzz::decodeBothWays(data, size, [](quarl_agent::ByteSink& s) {
        return std::make_unique<quarl_fuzz::Budgeted<quarl_agent::BodyDecoder>>(
            quarl_fuzz::inflatedCap(kCap), [&s](quarl_agent::DecodeBudget& b) {
                return quarl_agent::BodyDecoder("multipart/form-data; boundary=b", "", s, b, 0);
            });
    });
    if (size > 1) {
        quarl_agent::DecodeBudget budget(quarl_fuzz::inflatedCap(kCap));
        quarl_agent_test::StringSink byteWise;
        quarl_agent::MultipartDecoder decoder("b", byteWise, budget, 0);
        decoder.setDelimiterSearchForTesting(false);
        decoder.write(data + 1, size - 1);
        decoder.finish();
        if (byteWise.text != out) {
            std::abort();
        }
    }
    return 0;
}
