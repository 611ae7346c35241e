#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/decode/ByteSink.h"
#include "engine/decode/ContentSniffer.h"
#include "engine/decode/DecodeBudget.h"

struct archive;
struct archive_entry;

namespace quarl_agent {

// Reads an archive or a compressed stream as it streams, through libarchive:
// zip (stored, deflate, data descriptors, zip64; read forward from its
// local headers, never through its central directory), tar, 7z, and gzip,
// bzip2 and xz streams (a compressed tar is read as a tar). Each entry's
// name is scanned in scope filename, and its content is read by what it
// holds (SniffingDecoder at depth + 1: a zip in a zip, an Office part, a
// .csv.gz), between out.beginEntry(path) and out.endEntry(), where path is
// the container path ("report.zip/q3.xlsx/xl/sharedStrings.xml"). A
// document's properties (docProps/, meta.xml) go to out.scanAside instead.
//
// libarchive pulls its input through a read callback while the scan pushes
// chunks: the archive is read on a thread of its own, which takes each
// chunk in place while write() waits, so a body is read once, without a
// copy, with memory fixed (one entry buffer, libarchive's own state). The
// two threads never run at once: everything downstream is called from the
// reading thread only while the caller is blocked in write() or finish().
// A 7z keeps its index at its end and is read by seeking: it is held whole,
// up to kMaxSevenZipBytes (past that it is noted unreadable), and read at
// finish() on the caller's thread.
//
// Every entry counts against the request's entry cap, every decoded byte
// against its inflated-bytes cap: at a cap the reader stops and drops the
// rest, with a note. An entry that cannot be read (encrypted, an
// unsupported method, broken) is noted as unreadable and the reader goes
// on to the next one where the format allows. One stream, one thread
// calling it.
class ArchiveReader : public ByteSink {
  public:
    static constexpr size_t kEntryBufferBytes = 64 * 1024;
    static constexpr size_t kMaxPropertiesBytes = 64 * 1024;  // per properties entry
    static constexpr size_t kMaxNameBytes = 4096;             // of an entry's name
    static constexpr size_t kMaxSevenZipBytes = 16 * 1024 * 1024;

    // `out` and `budget` are borrowed; `path` names the archive itself ("" for
    // a request body without a name); `depth` is its nesting depth.
    ArchiveReader(ContentKind kind, std::string path, ByteSink& out, DecodeBudget& budget,
                  int depth);
    ~ArchiveReader() override;
    // Owns a thread that points back at it: neither copied nor moved.
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    void write(const uint8_t* data, size_t size) override;
    void finish() override;

  private:
    struct Callbacks;
    enum class Outcome { kNext, kStop };

    void run();
    // Reads the whole archive: from the hand-over, or from held_ (a 7z).
    void readArchive(bool held);
    static void configure(archive* a);
    void readEntries(archive* a);
    Outcome readEntry(archive* a, archive_entry* entry);
    Outcome copyData(archive* a, const std::string& path, ByteSink& reader);
    std::string entryPath(archive* a, archive_entry* entry, bool& raw);
    void unreadable(const std::string& path, archive* a, const char* what);
    // The reading thread's side of the hand-over: the next chunk, or 0 at
    // the end of the input.
    int64_t nextChunk(const void** buffer);
    void waitForReader(std::unique_lock<std::mutex>& lock);

    ContentKind kind_;
    std::string path_;
    ByteSink& out_;
    DecodeBudget& budget_;
    int depth_;
    std::unique_ptr<uint8_t[]> buffer_;  // one entry's decoded bytes at a time
    std::string held_;                   // a 7z, whole
    bool tooLarge_ = false;              // a 7z past kMaxSevenZipBytes

    std::mutex mutex_;
    std::condition_variable changed_;
    const uint8_t* chunk_ = nullptr;  // offered by write(), taken by the reader
    size_t chunkSize_ = 0;
    bool offered_ = false;  // a chunk waits to be taken
    bool inUse_ = false;    // the reader may still point into the last chunk taken
    bool ended_ = false;    // no more input
    bool done_ = false;     // the reading thread has stopped
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace quarl_agent
