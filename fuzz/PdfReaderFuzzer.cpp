// PDF documents: objects, streams in every filter, object streams, fonts
// and their ToUnicode maps, content streams; under a small cap on inflated
// bytes, chunking never changes the text, and the reader never writes more
// than the cap allows beyond the document's own bytes.
#include "engine/decode/DecodeBudget.h"
#include "engine/decode/PdfReader.h"
#include "fuzz/EngineDecoderFuzzer.h"

namespace {

constexpr uint64_t kCap = 1024 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quarl_fuzz::decodeBothWays(data, size, [](quarl_agent::ByteSink& s) {
        return std::make_unique<quarl_fuzz::Budgeted<quarl_agent::PdfReader>>(
            quarl_fuzz::inflatedCap(kCap),
            [&s](quarl_agent::DecodeBudget& b) { return quarl_agent::PdfReader(s, b, 0); });
    });
    return 0;
}
