// JSON bodies: strings, escapes, numbers and the raw fallback, with the
// nested form decoding of strings; chunking never changes the output, nor
// does reading the text in blocks rather than byte by byte.
#include "agent/engine/DecodeBudget.h"
#include "agent/engine/JsonDecoder.h"
#include "fuzz/EngineDecoderFuzzer.h"

namespace {

// Owns the budget next to the decoder that borrows it.
class Decoder : public quarl_agent::ByteSink {
  public:
    explicit Decoder(quarl_agent::ByteSink& out, bool blocks = true)
        : budget_(quarl_agent::DecodeLimits()), json_(out, budget_, 0) {
        json_.setBlockScanForTesting(blocks);
    }
    void write(const uint8_t* d, size_t n) override { json_.write(d, n); }
    void finish() override { json_.finish(); }

  private:
    quarl_agent::DecodeBudget budget_;
    quarl_agent::JsonDecoder json_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string out = quarl_fuzz::decodeBothWays(
        data, size, [](quarl_agent::ByteSink& s) { return std::make_unique<Decoder>(s); });
    if (size > 1) {
        quarl_fuzz::CollectingSink byteWise;
        Decoder decoder(byteWise, false);
        decoder.write(data + 1, size - 1);
        decoder.finish();
        if (byteWise.text != out) {
            std::abort();
        }
    }
    return 0;
}
