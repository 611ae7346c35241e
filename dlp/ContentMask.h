#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quarl_dlp {

// The mask of a content file. With key bytes K of length L, the byte at file
// offset p is stored as the data byte XOR K[p mod L]; the same operation masks
// and unmasks, so the agent, which gets the key back, can unmask any range it
// reads. Without a key the bytes stay as they are.
//
// The key is held twice: as given, and repeated to L + kBlockBytes bytes, so
// that the key bytes of any kBlockBytes consecutive offsets lie side by side
// and the data is processed 8 bytes at a time.
//
// A plain value (copyable); apply may be called from several threads at once.
class ContentMask {
  public:
    static constexpr size_t kWordBytes = 8;
    static constexpr size_t kBlockBytes = 4 * kWordBytes;

    ContentMask() = default;  // no key
    // Copies `length` bytes of `key`; length 0 means no key.
    ContentMask(const uint8_t* key, size_t length);
    explicit ContentMask(std::vector<uint8_t> key);

    bool hasKey() const { return !key_.empty(); }
    const std::vector<uint8_t>& key() const { return key_; }

    // Masks `count` bytes that sit at file offsets position, position + 1, ...
    // in place.
    void apply(uint8_t* bytes, size_t count, uint64_t position) const {
        applyTo(bytes, bytes, count, position);
    }
    // The same, reading from `in` and writing to `out` (which may be `in`;
    // partial overlap is not allowed).
    void applyTo(const uint8_t* in, uint8_t* out, size_t count, uint64_t position) const;

  private:
    void expand();

    std::vector<uint8_t> key_;     // the key as given; empty: no key
    std::vector<uint8_t> stream_;  // stream_[j] = key_[j mod L], L + kBlockBytes bytes
    size_t blockStep_ = 0;         // kBlockBytes mod L
    size_t wordStep_ = 0;          // kWordBytes mod L
};

}  // namespace quarl_dlp
