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
// that the key bytes of any kBlockBytes consecutive offsets lie side by side.
//
// Two loops apply it. The mask of 16-byte vectors repeats every
// L / gcd(L, 16) vectors (its period); when that period is at most
// kMaxRegisterPeriod, the period's vectors are loaded once and kept in SSE2
// registers, so that 16 data bytes cost one load, one XOR and one store, like
// a copy. Other keys, and the bytes before and after the vector run, take the
// word loop, which reads the key bytes of each 8 or 32 bytes from the
// repeated key. Both give the same bytes.
//
// A plain value (copyable); apply may be called from several threads at once.
class ContentMask {
  public:
    static constexpr size_t kWordBytes = 8;
    static constexpr size_t kBlockBytes = 4 * kWordBytes;
    static constexpr size_t kVectorBytes = 16;
    // The longest period kept in registers: 12 vectors leave 4 of the 16
    // registers of x86-64 free. The 32-bit build has 8, so there the longer
    // periods keep part of the mask on the stack, one more load per vector
    // from the first-level cache.
    static constexpr size_t kMaxRegisterPeriod = 12;

    ContentMask() = default;  // no key
    // Copies `length` bytes of `key`; length 0 means no key.
    ContentMask(const uint8_t* key, size_t length);
    explicit ContentMask(std::vector<uint8_t> key);

    bool hasKey() const { return !key_.empty(); }
    const std::vector<uint8_t>& key() const { return key_; }
    // Vectors after which the mask repeats, when the register loop takes
    // this key; 0 when the word loop does (or there is no key).
    size_t registerPeriod() const { return registerPeriod_; }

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
    // The word loop over `count` bytes whose first one takes key byte
    // `index` (< L).
    void applyWords(const uint8_t* in, uint8_t* out, size_t count, size_t index) const;
    // The register loop over whole groups of vectors starting at key byte
    // `index`; `out` is 16-byte aligned. Returns the bytes it masked, a
    // multiple of the group, at most `count`.
    size_t applyVectors(const uint8_t* in, uint8_t* out, size_t count, size_t index) const;

    std::vector<uint8_t> key_;     // the key as given; empty: no key
    std::vector<uint8_t> stream_;  // stream_[j] = key_[j mod L], L + kBlockBytes bytes
    size_t blockStep_ = 0;         // kBlockBytes mod L
    size_t wordStep_ = 0;          // kWordBytes mod L
    size_t registerPeriod_ = 0;    // L / gcd(L, 16) if at most kMaxRegisterPeriod, else 0
};

}  // namespace quarl_dlp
