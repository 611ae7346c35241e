// PDF documents: objects, streams in every filter, object streams, fonts
// and their ToUnicode maps, content streams; under a small cap on inflated
// bytes, chunking never changes the text, and the reader never writes more
// than the cap allows beyond the document's own bytes.
#include "engine/decode/DecodeBudget.h"
#include "engine/decode/PdfReader.h"
#include "fuzz/EngineDecoderFuzzer.h"

namespace {

constexpr uint64_t kCap = 1024 * 1024;

// Owns the budget next to the reader that borrows it.
class Decoder : public quarl_agent::ByteSink {
  public:
    explicit Decoder(quarl_agent::ByteSink& out) : budget_(limits()), pdf_(out, budget_, 0) {}
    void write(const uint8_t* d, size_t n) override { pdf_.write(d, n); }
    void finish() override { pdf_.finish(); }

  private:
    static quarl_agent::DecodeLimits limits() {
        quarl_agent::DecodeLimits l;
        l.maxInflatedBytes = kCap;
        return l;
    }
    quarl_agent::DecodeBudget budget_;
    quarl_agent::PdfReader pdf_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quarl_fuzz::decodeBothWays(
        data, size, [](quarl_agent::ByteSink& s) { return std::make_unique<Decoder>(s); });
    return 0;
}
