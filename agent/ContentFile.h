#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "agent/ContentScanner.h"
#include "dlp/ContentMask.h"
#include "dlp/ScopedContentFile.h"
#include "util/ScopedHandle.h"

namespace quarl_agent {

// A content file that a browser client named in a request, opened for the
// agent to read and then delete. The path comes from a pipe client, so it is
// trusted only after the opened handle shows that it is the client's own
// regular file directly inside the connection's content directory:
// - the text must be a plain absolute drive path (no UNC or device path, no
//   stream name);
// - the file's owner, read first through a handle that may neither read nor
//   delete and shares everything (so another client's writer is never
//   disturbed), must be one of the client's SIDs; a file of anyone else is
//   Foreign, which the agent answers like a missing file, so a client learns
//   nothing about names that are not its own;
// - the file is opened without following a reparse point, and the handle must
//   be a disk file that is no directory, no reparse point and has exactly one
//   link (a hard link could lead to a file kept elsewhere);
// - the handle's final path (links and junctions of the directories on the
//   way resolved) must be a direct child of the content directory's own final
//   path.
// Anything else is refused before a byte is read. The bytes are unmasked with
// the key the agent gave the connection, never with one from the request.
//
// Not thread-safe: one scan uses it on one thread; `stopping` (optional) is
// read by every read, so a stopping agent ends a long read once its stop
// deadline has passed. It reads front to back and at any offset
// (seekable()): every read names its offset, and the mask is a function of
// the offset, so either kind unmasks the same.
class ContentFile : public ContentSource, private SeekableSource {
  public:
    enum class Opened {
        Ok,
        Refused,      // not a regular file inside the content directory
        Unavailable,  // could not be opened
        Foreign,      // owned by someone other than the client: neither read nor deleted
    };

    // What the file must be.
    struct Expected {
        std::wstring directoryFinalPath;  // it must be a direct child of this
        // SID texts of the client (its user and its default owner): the
        // file's owner must be one of them.
        std::vector<std::wstring> owners;
    };

    // The final path of an existing directory (no trailing separator), or
    // empty when it cannot be opened.
    static std::wstring finalDirectoryPath(const std::wstring& directory);

    // Opens and checks `path`; on Ok `file` holds the open file. `reason` says
    // what was wrong otherwise.
    static Opened open(const std::wstring& path, const Expected& expected,
                       quarl_dlp::ContentMask mask, const std::atomic<bool>* stopping,
                       std::unique_ptr<ContentFile>& file, std::wstring& reason);

    ContentFile(const ContentFile&) = delete;
    ContentFile& operator=(const ContentFile&) = delete;
    ~ContentFile() override;

    bool read(uint8_t* buffer, size_t capacity, size_t& got) override;
    SeekableSource* seekable() override { return this; }
    bool readAt(uint64_t offset, uint8_t* buffer, size_t capacity, size_t& got) override;
    // Deletes the file through the open handle (so exactly the file that was
    // checked and read) and closes it. False when the deletion failed.
    bool remove();
    // The open handle, for a copy of the checked file (KeptContent).
    HANDLE handle() const { return handle_.get(); }

  private:
    // The checks on the handle opened for reading, `checked` the ID of the
    // file whose owner was checked; empty when it passes.
    static std::wstring refusalOf(HANDLE handle, const quarl_dlp::ScopedContentFile::Id& checked,
                                  const std::wstring& directoryFinalPath);

    ContentFile(quarl_util::ScopedHandle handle, quarl_dlp::ContentMask mask,
                const std::atomic<bool>* stopping);

    quarl_util::ScopedHandle handle_;
    quarl_dlp::ContentMask mask_;
    const std::atomic<bool>* stopping_;  // not owned; may be null
    uint64_t position_ = 0;
    // The file's life (ScopedContentFile): remove deletes through handle_,
    // and a file never removed is deleted when this object goes.
    quarl_dlp::ScopedContentFile owner_;
};

}  // namespace quarl_agent
