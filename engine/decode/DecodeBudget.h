#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quarl_agent {

// The caps that bound what decoding one request may produce and hold.
struct DecodeLimits {
    static constexpr uint64_t kDefaultMaxInflatedBytes = 64ull * 1024 * 1024;
    static constexpr int kDefaultMaxNesting = 8;
    static constexpr uint64_t kDefaultMaxEntries = 10000;

    uint64_t maxInflatedBytes = kDefaultMaxInflatedBytes;  // output of gzip/deflate, all layers
    int maxNesting = kDefaultMaxNesting;  // decoders inside decoders (encodings, parts, strings)
    uint64_t maxEntries = kDefaultMaxEntries;  // archive entries, all archives together
};

// The state of those caps during one scan, shared by all its decoders, and
// the notes they leave about what they could not decode (each note once).
// One scan, one thread.
class DecodeBudget {
  public:
    explicit DecodeBudget(const DecodeLimits& limits) : limits_(limits) {}

    const DecodeLimits& limits() const { return limits_; }

    // How many of `wanted` more inflated bytes the cap still allows.
    size_t inflatedRoom(size_t wanted) const;
    void addInflated(size_t count) { inflated_ += count; }
    // Records that a decoder stopped at a cap.
    void reachLimit(const std::string& what);
    // Whether a decoder at `depth` (0 for the body's first) may run.
    bool nestingAllowed(int depth);

    bool limitReached() const { return limitReached_; }
    // Counts one more archive entry: false (and the cap noted) past the cap.
    bool entryAllowed();
    // Records that content could not be read whole: `what` says which and
    // why ("report.zip/a.txt: encrypted").
    void markUnreadable(const std::string& what);
    // Whether anything could not be read whole (a cap reached included).
    bool unreadable() const { return unreadable_ || limitReached_; }
    void note(const std::string& text);
    const std::vector<std::string>& notes() const { return notes_; }

  private:
    static constexpr size_t kMaxNotes = 16;

    DecodeLimits limits_;
    uint64_t inflated_ = 0;
    bool limitReached_ = false;
    bool unreadable_ = false;
    uint64_t entries_ = 0;
    std::vector<std::string> notes_;
};

}  // namespace quarl_agent
