#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/decode/ByteSink.h"
#include "engine/decode/ContentSniffer.h"
#include "engine/decode/DecodeBudget.h"
#include "engine/decode/SeekableSource.h"

struct archive;
struct archive_entry;

namespace quarl_agent {

// Reads an archive or a compressed stream as it streams, through libarchive:
// zip (stored, deflate, data descriptors, zip64; read forward from its
// local headers), tar, 7z, and gzip,
// bzip2 and xz streams (a compressed tar is read as a tar). Each entry's
// name is scanned in scope filename, and its content is read by what it
// holds (SniffingDecoder at depth + 1: a zip in a zip, an Office part, a
// .csv.gz), between out.beginEntry(path) and out.endEntry(), where path is
// the container path ("report.zip/q3.xlsx/xl/sharedStrings.xml"). A
// document's properties (docProps/, meta.xml) go to out.scanAside instead.
//
// libarchive pulls its input through a read callback while the scan pushes
// chunks: past its first kHeldStreamBytes, the archive is read on a thread
// of its own, which takes each chunk in place while write() waits, so a
// body is read once, without a copy, with memory fixed (one entry buffer,
// libarchive's own state, the bytes held before the thread started). The
// two threads never run at once: everything downstream is called from the
// reading thread only while the caller is blocked in write() or finish().
// An archive no longer than kHeldStreamBytes is held and read at finish()
// on the caller's thread, the same way.
// A 7z keeps its index at its end and is read by seeking: it is held whole,
// up to kMaxSevenZipBytes (past that it is noted unreadable), and read at
// finish() on the caller's thread.
//
// A zip that also lies in a seekable source (a file on disk) is read from
// there instead, at finish() on the caller's thread (the stream written is
// only counted), in two passes. First through its central directory: the
// entries it lists are read in the order of their data, with the sizes it
// gives, whatever their local headers say (libarchive's seeking zip
// reader). That reader holds the directory in memory, so it runs only when
// the end record places the directory within kMaxCentralDirectoryBytes of
// the end (a note says when it was larger). An entry whose data begins
// inside data already read (a directory that names one entry many times,
// or one inside another) is not read again, with a note, so each byte is
// read once. Then forward from the local headers, as a stream is read, for
// the entries the directory does not list; after a directory pass this one
// reads only those, and where it loses its way is not noted again.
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
    // A stream this short is held and read at finish() on the caller's
    // thread: most documents are, and a thread of their own would cost
    // more than reading them.
    static constexpr size_t kHeldStreamBytes = 256 * 1024;
    static constexpr uint64_t kMaxCentralDirectoryBytes = 2 * 1024 * 1024;
    static constexpr size_t kEndSearchBytes = 16 * 1024;  // where the end record is looked for

    // `out` and `budget` are borrowed; `path` names the archive itself ("" for
    // a request body without a name); `depth` is its nesting depth; `range`
    // where the archive also lies in a seekable source (used for a zip).
    ArchiveReader(ContentKind kind, std::string path, ByteSink& out, DecodeBudget& budget,
                  int depth, SourceRange range = {});
    ~ArchiveReader() override;
    // Owns a thread that points back at it: neither copied nor moved.
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    void write(const uint8_t* data, size_t size) override;
    void finish() override;

    // Whether an entry of this name (within its archive) is a part of an
    // Office Open XML package that holds no text a person sees (content
    // types, relationships, styles, themes, fonts, settings): such an entry
    // is not read, only its name is scanned.
    static bool holdsNoText(const std::string& name);

  private:
    struct Callbacks;
    enum class Outcome { kNext, kStop };
    // Where readArchive takes the archive from, and how.
    enum class Input {
        kStream,         // the hand-over from write(), forward
        kHeld,           // held_ (a 7z), in memory
        kSourceSeeking,  // the seekable source, through the central directory
        kSourceForward,  // the seekable source, forward
    };

    void run();
    void readArchive(Input input);
    int open(archive* a, Input input);
    static void configure(archive* a, Input input);
    // A zip in a seekable source: through its central directory when its
    // end record says the directory is small enough, forward otherwise.
    void readFromSource();
    bool directoryFits();
    // In the forward pass after the directory's: whether the entry whose
    // header was just read is one the directory's pass read.
    bool readByDirectory(archive* a);
    bool sourceRead(uint64_t at, uint8_t* buffer, size_t capacity, size_t& got);
    void readEntries(archive* a);
    Outcome readEntry(archive* a, archive_entry* entry);
    Outcome copyData(archive* a, const std::string& path, ByteSink& reader);
    std::string entryPath(archive* a, archive_entry* entry, bool& raw);
    void unreadable(const std::string& path, archive* a, const char* what);
    // The reading thread's side of the hand-over: the next chunk, or 0 at
    // the end of the input.
    int64_t nextChunk(const void** buffer);
    // The caller's side: hands a chunk to the reading thread and waits
    // until it is done with it.
    void offer(const uint8_t* data, size_t size);
    void waitForReader(std::unique_lock<std::mutex>& lock);

    ContentKind kind_;
    std::string path_;
    ByteSink& out_;
    DecodeBudget& budget_;
    int depth_;
    std::unique_ptr<uint8_t[]> buffer_;  // one entry's decoded bytes at a time
    std::string held_;                   // a 7z, whole; a stream up to kHeldStreamBytes
    bool tooLarge_ = false;              // a 7z past kMaxSevenZipBytes

    SourceRange range_;           // a zip's source, or none
    uint64_t size_ = 0;           // bytes written, with a source: the archive's size there
    uint64_t position_ = 0;       // libarchive's position in the source
    uint64_t dataEnd_ = 0;        // where the data read so far ends, reading by seeking
    bool seeking_ = false;        // reading through the central directory
    bool directoryRead_ = false;  // the directory's pass opened the zip
    std::vector<uint64_t> directoryStarts_;    // where its entries' data start, sorted
    bool sourceFailed_ = false;                // the source could not be read
    std::unique_ptr<uint8_t[]> sourceBuffer_;  // what a read of the source hands libarchive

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
