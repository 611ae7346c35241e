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

// Owns the budget next to the decoder that borrows it.
class Decoder : public quarl_agent::ByteSink {
  public:
    explicit Decoder(quarl_agent::ByteSink& out, bool blocks = true, int depth = 0,
                     bool avx2 = true)
        : budget_(quarl_agent::DecodeLimits()),
          json_(out, budget_, depth,
                !blocks ? quarl_agent::VectorPath::kScalar
                : avx2  ? quarl_agent::VectorPath::kAvx2
                        : quarl_agent::VectorPath::kSse2) {}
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
        quarl_agent_test::StringSink byteWise;
        Decoder decoder(byteWise, false);
        decoder.write(data + 1, size - 1);
        decoder.finish();
        if (byteWise.text != out) {
            std::abort();
        }
        quarl_agent_test::StringSink sse2;
        Decoder sse2Blocks(sse2, true, 0, false);
        sse2Blocks.write(data + 1, size - 1);
        sse2Blocks.finish();
        if (sse2.text != out) {
            std::abort();
        }
        // With no room for the nested layer the strings come out as they
        // are: one form decoder over all of that writes the same.
        quarl_agent_test::StringSink formed;
        quarl_agent::FormDecoder form(formed, quarl_agent::FormDecoder::Mode::kForm);
        Decoder unnested(form, true, quarl_agent::DecodeLimits::kDefaultMaxNesting - 1);
        unnested.write(data + 1, size - 1);
        unnested.finish();
        if (formed.text != out) {
            std::abort();
        }
    }
    return 0;
}
