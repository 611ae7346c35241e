// Multipart bodies with the boundary "b": delimiters across chunks, part
// headers, nested parts decoded by their own types (up to the nesting cap);
// chunking never changes the output, nor does searching content for the
// whole delimiter rather than matching it byte by byte.
#include "engine/decode/BodyDecoder.h"
#include "engine/decode/DecodeBudget.h"
#include "engine/decode/MultipartDecoder.h"
#include "fuzz/EngineDecoderFuzzer.h"

namespace {

class Decoder : public quarl_agent::ByteSink {
  public:
    explicit Decoder(quarl_agent::ByteSink& out)
        : budget_(limits()), body_("multipart/form-data; boundary=b", "", out, budget_, 0) {}
    void write(const uint8_t* d, size_t n) override { body_.write(d, n); }
    void finish() override { body_.finish(); }

  private:
    static quarl_agent::DecodeLimits limits() {
        quarl_agent::DecodeLimits l;
        l.maxInflatedBytes = 1 << 20;
        return l;
    }
    quarl_agent::DecodeBudget budget_;
    quarl_agent::BodyDecoder body_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string out = quarl_fuzz::decodeBothWays(
        data, size, [](quarl_agent::ByteSink& s) { return std::make_unique<Decoder>(s); });
    if (size > 1) {
        quarl_agent::DecodeLimits limits;
        limits.maxInflatedBytes = 1 << 20;
        quarl_agent::DecodeBudget budget(limits);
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
