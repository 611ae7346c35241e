#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dlp/ContentMask.h"
#include "dlp/DLPContentMarshallable.h"
#include "dlp/DLPFile.h"
#include "dlp/MaskedFileWriter.h"
#include "dlp/ScopedContentFile.h"

namespace quarl_dlp {

// A content item: a file in the agent's content directory whose bytes are
// masked with the agent's key (see ContentMask), so that the data is never
// on disk in the clear. write masks, read unmasks; `position` is the file
// offset of the next byte and selects the key bytes.
//
// Lifecycle: DLPClient::createContent makes it with the file it has just
// created (CREATE_NEW) and the handle it was created with, still open; the
// writer writes through that handle, in order, and closes it with
// close(true) before the scan; toMarshallable describes it for the scan
// request. The item owns the file's life (ScopedContentFile): destroying the
// item, or remove, deletes the file, on every path until the agent has
// answered for it (the scan coordinator then calls handOver); from then on
// the file is the agent's. The item never writes into a
// file it did not create: a closed item that is opened again opens the name
// with OPEN_EXISTING and goes on only when the file ID is the one recorded
// at creation.
//
// Failures throw DLPException with code 2. Thread safety: none; one thread
// (the creator) uses an item at a time.
class DLPContent : public DLPFile {
  public:
    // Copies the key; length 0 means no key (the data stays unmasked). The
    // file does not exist yet: the first open creates it (CREATE_NEW, private,
    // see PrivateFile) and the item owns it from then on.
    DLPContent(std::wstring name, std::wstring path, const uint8_t* key, size_t keyLength);
    // The item for a file just created: owns `file` and keeps `handle`, the
    // handle the file was created with, open for writing.
    DLPContent(std::wstring name, ScopedContentFile file, quarl_util::ScopedHandle handle,
               const uint8_t* key, size_t keyLength);
    ~DLPContent() override;

    // Positions the open file at 0; a closed item is opened first (see
    // createHandle).
    void open() override;
    // Reads and unmasks; `position` advances by the bytes read.
    size_t read(uint8_t* buffer, size_t count) override;
    // `position` becomes the returned position.
    uint64_t seek(int64_t offset, int method) override;
    // Same name, path, key and file ID; not opened, not complete, and not an
    // owner: destroying the copy leaves the file alone.
    std::unique_ptr<DLPFile> clone() const override;
    // For reading and writing; others may only read the file meanwhile. A
    // file this item made (or the item it was cloned from) is opened with
    // OPEN_EXISTING and must have the recorded file ID, else "Unable to open
    // the content file: another file has taken its name"; without one, a new
    // private file is created (CREATE_NEW) and owned.
    quarl_util::ScopedHandle createHandle() override;

    // Masks a copy of the bytes and writes it at `position`, which then
    // advances by `count` (MaskedFileWriter: in chunks; a long write masks
    // the next chunk while the previous one is written). Throws "Write
    // failure: WHY (content file PATH)", WHY in the system's words (a full
    // disk says so); the bytes written so far stay in the file and `position` and
    // the file position stay where the write started, so a later write masks
    // with the right key bytes.
    void write(const uint8_t* bytes, size_t count);
    // Closes the handle if it is open, then records whether the writer finished.
    void close(bool complete);
    // Deletes the file (through the open handle when there is one) and owns
    // it no more; falls back as ScopedContentFile does. Throws "Delete
    // failure" when the item owns no file or the file stays on disk.
    void remove();
    // Where the owner reports deletions that needed a fallback.
    void setRemovalReporter(ScopedContentFile::Reporter reporter) {
        file_.setReporter(std::move(reporter));
    }
    // Whether the item owns a file on disk.
    bool ownsFile() const { return file_.owns(); }
    // The agent has answered for this item: the agent deletes the file it
    // has read (or keeps it, if it is told to), so destroying the item
    // leaves it alone from now on.
    void handOver() { file_.release(); }
    // The description for the scan request, owned by the caller: name, path,
    // key in upper-case hex (empty without a key), isComplete. No attribute is null.
    std::unique_ptr<DLPContentMarshallable> toMarshallable() const;

    bool isComplete() const { return isComplete_; }
    uint64_t position() const { return position_; }
    const std::vector<uint8_t>& key() const { return mask_.key(); }

    // How many bytes write masks and hands to WriteFile at a time.
    static constexpr size_t kWriteChunkBytes = MaskedFileWriter::kChunkBytes;
    // Writes of this size or more overlap masking and writing.
    static constexpr size_t kOverlappedWriteMinBytes = MaskedFileWriter::kOverlapMinBytes;

    // Makes write call `write` in place of WriteFile (nullptr: WriteFile again).
    void setWriteFunctionForTesting(MaskedFileWriter::WriteFunction write) {
        writer_.setWriteFunctionForTesting(write);
    }

  private:
    quarl_util::ScopedHandle openExisting();
    quarl_util::ScopedHandle createNew();

    ScopedContentFile file_;                   // the file's life; empty for a clone or once removed
    std::optional<ScopedContentFile::Id> id_;  // the file this item (or its origin) created
    ContentMask mask_;
    bool isComplete_ = false;  // set by close: the writer finished the item
    uint64_t position_ = 0;    // file offset of the next byte read or written
    MaskedFileWriter writer_;  // masks and writes for write, with its buffers
};

}  // namespace quarl_dlp
