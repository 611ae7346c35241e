#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dlp/ContentMask.h"
#include "dlp/DLPContentMarshallable.h"
#include "dlp/DLPFile.h"
#include "dlp/MaskedFileWriter.h"

namespace quarl_dlp {

// A content item: a file in the agent's content directory whose bytes are
// masked with the agent's key (see ContentMask), so that the data is never
// on disk in the clear. write masks, read unmasks; `position` is the file
// offset of the next byte and selects the key bytes.
//
// Lifecycle: DLPClient::createContent makes it (file exists, empty, item
// closed, not complete); the writer opens it, writes in order and closes it
// with close(true); toMarshallable describes it for the scan request. The
// owner destroys it; a handle still open is closed then.
//
// Failures throw DLPException with code 2. Thread safety: none; one thread
// (the creator) uses an item at a time.
class DLPContent : public DLPFile {
  public:
    // Copies the key; length 0 means no key (the data stays unmasked).
    DLPContent(std::wstring name, std::wstring path, const uint8_t* key, size_t keyLength);
    ~DLPContent() override;

    // Opens (or creates) the file for reading and writing, positioned at 0.
    void open() override;
    // Reads and unmasks; `position` advances by the bytes read.
    size_t read(uint8_t* buffer, size_t count) override;
    // `position` becomes the returned position.
    uint64_t seek(int64_t offset, int method) override;
    // Same name, path and key; not opened, not complete.
    std::unique_ptr<DLPFile> clone() const override;
    // Opens or creates the file for reading and writing; others may only read
    // it meanwhile (the agent may read an item that is still being written).
    // A file it creates is private (see PrivateFile); who may open the file
    // at all is its DACL's business, so the read sharing admits only those.
    quarl_util::ScopedHandle createHandle() override;

    // Masks a copy of the bytes and writes it at `position`, which then
    // advances by `count` (MaskedFileWriter: in chunks; a long write masks
    // the next chunk while the previous one is written). Throws "Write
    // failure"; the bytes written so far stay in the file and `position` and
    // the file position stay where the write started, so a later write masks
    // with the right key bytes.
    void write(const uint8_t* bytes, size_t count);
    // Closes the handle if it is open, then records whether the writer finished.
    void close(bool complete);
    // Closes the handle if it is open and deletes the file. Throws "Delete failure".
    void remove();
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
    ContentMask mask_;
    bool isComplete_ = false;  // set by close: the writer finished the item
    uint64_t position_ = 0;    // file offset of the next byte read or written
    MaskedFileWriter writer_;  // masks and writes for write, with its buffers
};

}  // namespace quarl_dlp
