// XML documents through the text reader (entities, CDATA, DTDs with
// entities that expand, deep nesting, any encoding expat takes): reading
// never crashes or hangs, chunking never changes the text of a document read whole, and expansion
// stays within its cap.
#include "engine/decode/DecodeBudget.h"
#include "engine/decode/XmlTextReader.h"
#include "fuzz/EngineDecoderFuzzer.h"

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string out = quarl_fuzz::readBothWays(data, size, [](quarl_agent::ByteSink& s) {
        return std::make_unique<quarl_fuzz::Budgeted<quarl_agent::XmlTextReader>>(
            quarl_agent::DecodeLimits(), [&s](quarl_agent::DecodeBudget& b) {
                return quarl_agent::XmlTextReader("fuzz.xml", s, b);
            });
    });
    const double cap = quarl_agent::XmlTextReader::kExpansionThreshold +
                       quarl_agent::XmlTextReader::kMaxAmplification * 4.0 * (size + 1);
    if (static_cast<double>(out.size()) > cap) {
        std::abort();
    }
    return 0;
}
