// Archives and compressed streams (zip, tar, 7z, gzip, bzip2, xz, and what
// they hold, read by kind in turn) under small caps: reading never crashes
// or hangs, chunking never changes what is read whole, and the text written never
// passes the cap on decoded bytes. The input is read a third time as a file
// that can be read at any offset (a zip through its central directory, then
// forward), under the same cap.
#include <cstring>
#include "engine/decode/ContentSniffer.h"

#include "engine/decode/DecodeBudget.h"
#include "engine/decode/SeekableSource.h"
#include "engine/decode/SniffingDecoder.h"
#include "fuzz/EngineDecoderFuzzer.h"

namespace {

constexpr uint64_t kCap = 1024 * 1024;

quarl_agent::DecodeLimits limits() {
    quarl_agent::DecodeLimits l;
    l.maxInflatedBytes = kCap;
    l.maxEntries = 256;
    l.maxNesting = 4;
    return l;
}

// The input as a file.
class MemorySource : public quarl_agent::SeekableSource {
  public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool readAt(uint64_t offset, uint8_t* buffer, size_t capacity, size_t& got) override {
        got = offset < size_ ? std::min<size_t>(capacity, size_ - offset) : 0;
        if (got > 0) {
            std::memcpy(buffer, data_ + offset, got);
        }
        return true;
    }

  private:
    const uint8_t* data_;
    size_t size_;
};

std::string readFromFile(const uint8_t* data, size_t size) {
    MemorySource file(data, size);
    quarl_agent_test::StringSink out;
    quarl_agent::DecodeBudget budget(limits());
    quarl_agent::SniffingDecoder reader(
        quarl_agent::MediaType(), "fuzz.bin", out, budget, 0, quarl_agent::ContentOrigin::kBody,
        quarl_agent::CpuFeatures::bestVectorPath(), quarl_agent::SourceRange{&file, 0});
    reader.write(data, size);
    reader.finish();
    if (out.finishes != 1) {
        std::abort();
    }
    return out.text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string out = quarl_fuzz::readBothWays(data, size, [](quarl_agent::ByteSink& s) {
        return std::make_unique<quarl_fuzz::Budgeted<quarl_agent::SniffingDecoder>>(
            limits(), [&s](quarl_agent::DecodeBudget& b) {
                return quarl_agent::SniffingDecoder(quarl_agent::MediaType(), "fuzz.bin", s, b, 0);
            });
    });
    // Text is at most what was decoded plus what was passed on raw (the
    // input, and XML's separators of at most one byte per input byte).
    if (out.size() > kCap + 2 * size) {
        std::abort();
    }
    if (size > 1 && readFromFile(data + 1, size - 1).size() > kCap + 2 * size) {
        std::abort();
    }
    return 0;
}
