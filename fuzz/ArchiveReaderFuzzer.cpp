// Archives and compressed streams (zip, tar, 7z, gzip, bzip2, xz, and what
// they hold, read by kind in turn) under small caps: reading never crashes
// or hangs, chunking never changes what is read whole, and the text written never
// passes the cap on decoded bytes.
#include "engine/decode/ContentSniffer.h"
#include "engine/decode/DecodeBudget.h"
#include "engine/decode/SniffingDecoder.h"
#include "fuzz/EngineDecoderFuzzer.h"

namespace {

constexpr uint64_t kCap = 1024 * 1024;

class Decoder : public quarl_agent::ByteSink {
  public:
    explicit Decoder(quarl_agent::ByteSink& out)
        : budget_(limits()), reader_(quarl_agent::MediaType(), "fuzz.bin", out, budget_, 0) {}
    void write(const uint8_t* d, size_t n) override { reader_.write(d, n); }
    void finish() override { reader_.finish(); }
    bool readWhole() const { return !budget_.unreadable(); }

  private:
    static quarl_agent::DecodeLimits limits() {
        quarl_agent::DecodeLimits l;
        l.maxInflatedBytes = kCap;
        l.maxEntries = 256;
        l.maxNesting = 4;
        return l;
    }
    quarl_agent::DecodeBudget budget_;
    quarl_agent::SniffingDecoder reader_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string out = quarl_fuzz::readBothWays<Decoder>(data, size);
    // Text is at most what was decoded plus what was passed on raw (the
    // input, and XML's separators of at most one byte per input byte).
    if (out.size() > kCap + 2 * size) {
        std::abort();
    }
    return 0;
}
