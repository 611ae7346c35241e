#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "util/ScopedHandle.h"

namespace quarl_agent {

// The forwarder's queue on disk: frames that the decision writers append, read
// in order by the sender, kept until the sender commits them as delivered,
// and dropped oldest first only when the queue would pass its size limit.
//
// Folder layout:
//   0000000000000001.seg  segments, numbered upward (16 hex digits): whole
//                         frames one after another (SyslogMessage's framing:
//                         decimal length, one space, that many bytes)
//   cursor                "SEGMENT OFFSET\n" in decimal: the first frame not
//                         known to be delivered; written whole through a
//                         temporary file and a replacing rename
//
// A segment is closed for appends at a quarter of the limit, so dropping
// frees a quarter at a time and the folder stays within the limit (a single
// frame larger than a quarter is the one exception). On open, a segment that
// ends in a torn or foreign frame is cut back to its last whole frame, and a
// cursor that names no frame start falls back to the oldest kept frame: a
// crash may then send a frame twice, never lose one.
//
// Threads: append from any thread; read and commit from the one sender
// thread. The state is under one lock that no caller holds while it waits;
// read does its file reading outside it.
class DiskSpool {
  public:
    static constexpr uint64_t kDefaultLimitBytes = 64ull << 20;
    static constexpr uint64_t kMinSegmentBytes = 4096;

    struct Position {
        uint64_t segment = 0;
        uint64_t offset = 0;
        bool operator==(const Position& other) const {
            return segment == other.segment && offset == other.offset;
        }
        bool operator!=(const Position& other) const { return !(*this == other); }
        bool operator<(const Position& other) const {
            return segment != other.segment ? segment < other.segment : offset < other.offset;
        }
    };

    DiskSpool(std::wstring directory, uint64_t limitBytes);
    DiskSpool(const DiskSpool&) = delete;
    DiskSpool& operator=(const DiskSpool&) = delete;

    // Creates the folder when missing and recovers what an earlier run left.
    // False with `error` when the folder or a segment cannot be used. What
    // recovery mended is in `notes` (one line each, for the log).
    bool open(std::wstring& error, std::wstring& notes);
    // Appends one whole frame. False when it could not be written (the frame
    // is then not in the queue). `droppedNow`: the undelivered frames that
    // this append pushed out past the limit.
    bool append(const std::string& frame, uint64_t& droppedNow);
    // Whole frames from `from` on, at most `maxBytes` unless the first frame
    // alone is larger, appended to `out`; returns the position after them
    // (`from` itself when nothing waits). A `from` whose frames were dropped
    // reads on from the oldest frame kept.
    Position read(Position from, size_t maxBytes, std::string& out);
    // The frames before `upTo` are delivered: the cursor moves there (never
    // back) and segments wholly before it are deleted.
    void commit(Position upTo);

    Position committed() const;
    uint64_t droppedFrames() const;  // since open
    uint64_t bytes() const;          // held in segments now

    // A frame's length in front of `data`: false when `data` does not start
    // with a whole frame (`size` too short, or not a frame at all).
    static bool wholeFrame(const char* data, size_t size, size_t& frameBytes);
    static size_t wholeFramesPrefix(const std::string& data, uint64_t* frames);

  private:
    struct Segment {
        uint64_t number = 0;
        uint64_t bytes = 0;
    };

    std::wstring segmentPath(uint64_t number) const;
    bool recoverSegment(Segment& segment, std::wstring& notes);
    void recoverCursor(std::wstring& notes);
    bool startSegment(uint64_t number);
    void dropOldest(uint64_t& droppedNow);
    void deleteBefore(const Position& position);
    void writeCursor();
    uint64_t framesFrom(const Segment& segment, uint64_t offset);
    bool readAt(uint64_t number, uint64_t offset, size_t size, std::string& out);
    static bool readFrom(HANDLE file, uint64_t offset, size_t size, std::string& out);
    bool nextRange(Position& from, size_t& available) const;
    bool readerAt(uint64_t number, uint64_t offset, size_t size, std::string& out);

    const std::wstring directory_;
    const uint64_t limitBytes_;
    const uint64_t segmentBytes_;
    mutable std::mutex lock_;
    std::deque<Segment> segments_;     // oldest first; the last takes appends
    quarl_util::ScopedHandle writer_;  // the last segment, opened to append
    Position committed_;
    uint64_t totalBytes_ = 0;
    uint64_t dropped_ = 0;
    // The reader's own (read's thread only, never under the lock).
    quarl_util::ScopedHandle reader_;  // the segment last read
    uint64_t readerSegment_ = 0;
    std::string readBuffer_;
};

}  // namespace quarl_agent
