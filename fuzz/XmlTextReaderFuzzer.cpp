// XML documents through the text reader (entities, CDATA, DTDs with
// entities that expand, deep nesting, any encoding expat takes): reading
// never crashes or hangs, chunking never changes the text of a document read whole, and expansion
// stays within its cap.
#include "engine/decode/DecodeBudget.h"
#include "engine/decode/XmlTextReader.h"
#include "fuzz/EngineDecoderFuzzer.h"

namespace {

class Decoder : public quarl_agent::ByteSink {
  public:
    explicit Decoder(quarl_agent::ByteSink& out)
        : budget_(quarl_agent::DecodeLimits()), reader_("fuzz.xml", out, budget_) {}
    void write(const uint8_t* d, size_t n) override { reader_.write(d, n); }
    void finish() override { reader_.finish(); }
    bool readWhole() const { return !budget_.unreadable(); }

  private:
    quarl_agent::DecodeBudget budget_;
    quarl_agent::XmlTextReader reader_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string out = quarl_fuzz::readBothWays<Decoder>(data, size);
    const double cap = quarl_agent::XmlTextReader::kExpansionThreshold +
                       quarl_agent::XmlTextReader::kMaxAmplification * 4.0 * (size + 1);
    if (static_cast<double>(out.size()) > cap) {
        std::abort();
    }
    return 0;
}
