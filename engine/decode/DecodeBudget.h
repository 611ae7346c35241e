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

    uint64_t maxInflatedBytes = kDefaultMaxInflatedBytes;  // output of gzip/deflate, all layers
    int maxNesting = kDefaultMaxNesting;  // decoders inside decoders (encodings, parts, strings)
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
    // Records that a part of the content could not be read at all (an
    // encrypted document, one the reader cannot follow): a note that says
    // so, "unreadable: <what>", which a policy can act on.
    void noteUnreadable(const std::string& what);
    bool unreadable() const { return unreadable_; }
    void note(const std::string& text);
    const std::vector<std::string>& notes() const { return notes_; }

  private:
    static constexpr size_t kMaxNotes = 16;

    DecodeLimits limits_;
    uint64_t inflated_ = 0;
    bool limitReached_ = false;
    bool unreadable_ = false;
    std::vector<std::string> notes_;
};

}  // namespace quarl_agent
