#pragma once

#include <cstddef>
#include <cstdint>

namespace quarl_agent {

// Content that can also be read at any offset, besides the stream a scan is
// fed: a file on disk (the agent's content file, unmasked at whatever offset
// is read; a file a browser names). A reader whose format keeps its index at
// the end (a zip's central directory) reads through it instead of the
// stream. Implementations may be called from the thread of the scan only.
class SeekableSource {
  public:
    virtual ~SeekableSource() = default;
    // Reads up to `capacity` bytes starting at `offset` of the content into
    // `buffer` and sets `got` (0 at or past the end). False when the content
    // cannot be read (a read failure, the agent stopping).
    virtual bool readAt(uint64_t offset, uint8_t* buffer, size_t capacity, size_t& got) = 0;
};

// Where the bytes a sink will be written also lie in a seekable source: the
// n-th byte written is the source's byte at offset + n. No source: the
// stream is all there is.
struct SourceRange {
    SeekableSource* source = nullptr;  // borrowed; outlives the scan
    uint64_t offset = 0;
};

}  // namespace quarl_agent
