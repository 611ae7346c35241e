// gzip and deflate bodies (the second byte chooses which), under a small cap
// on inflated bytes: the output never passes the cap plus the raw input,
// and chunking never changes it.
#include "engine/decode/DecodeBudget.h"
#include "engine/decode/InflateDecoder.h"
#include "fuzz/EngineDecoderFuzzer.h"

namespace {

constexpr uint64_t kCap = 256 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const auto format = data[1] & 1 ? quarl_agent::InflateDecoder::Format::kGzip
                                    : quarl_agent::InflateDecoder::Format::kDeflate;
    const uint8_t chunk = data[0];
    std::string input(1, static_cast<char>(chunk));
    input.append(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::string out = quarl_fuzz::decodeBothWays(
        reinterpret_cast<const uint8_t*>(input.data()), input.size(),
        [format](quarl_agent::ByteSink& s) {
            return std::make_unique<quarl_fuzz::Budgeted<quarl_agent::InflateDecoder>>(
                quarl_fuzz::inflatedCap(kCap), [&s, format](quarl_agent::DecodeBudget& b) {
                    return quarl_agent::InflateDecoder(format, s, b);
                });
        });
    if (out.size() > kCap + input.size()) {
        std::abort();
    }
    return 0;
}
