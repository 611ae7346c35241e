#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarl_bench {

// The source and destination of a benchmarked copy, in one allocation, with
// a layout that does not alias: both start on a 64-byte boundary and the
// destination lies half a page (2 KiB, modulo 4096) past the source.
//
// Two separate vectors of the same size sit one allocator header apart, with
// glibc 16 bytes modulo 4096; at that distance every load of a forward copy
// falls on the 4 KiB alias of a store just made, and AMD processors run
// glibc's memcpy (its rep movsb path) about 17 times slower. Masking and
// memcpy are measured on this same layout, so their ratio compares like with
// like.
class MaskBenchmarkBuffers {
  public:
    static constexpr size_t kAlignment = 64;
    static constexpr size_t kPage = 4096;
    static constexpr size_t kDistance = kPage / 2;  // destination - source, modulo kPage

    explicit MaskBenchmarkBuffers(size_t bytes)
        : bytes_(bytes), storage_(kAlignment + roundUp(bytes, kPage) + kDistance + bytes) {
        const size_t base =
            (kAlignment - reinterpret_cast<uintptr_t>(storage_.data()) % kAlignment) % kAlignment;
        in_ = storage_.data() + base;
        out_ = in_ + roundUp(bytes, kPage) + kDistance;
        for (size_t i = 0; i < bytes; ++i) {
            in_[i] = static_cast<uint8_t>(i * 131 + 7);
        }
    }
    MaskBenchmarkBuffers(const MaskBenchmarkBuffers&) = delete;
    MaskBenchmarkBuffers& operator=(const MaskBenchmarkBuffers&) = delete;

    size_t size() const { return bytes_; }
    const uint8_t* in() const { return in_; }
    uint8_t* out() { return out_; }

  private:
    static size_t roundUp(size_t n, size_t unit) { return (n + unit - 1) / unit * unit; }

    size_t bytes_;
    std::vector<uint8_t> storage_;
    uint8_t* in_ = nullptr;   // the source, 64-byte aligned
    uint8_t* out_ = nullptr;  // the destination, kDistance past a page from in_
};

// A key of `length` bytes, the same in every benchmark.
inline std::vector<uint8_t> benchmarkKey(size_t length) {
    std::vector<uint8_t> key(length);
    for (size_t i = 0; i < length; ++i) {
        key[i] = static_cast<uint8_t>(0x01 + i * 0x22);
    }
    return key;
}

}  // namespace quarl_bench
