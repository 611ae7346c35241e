#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "util/ScopedHandle.h"

namespace quarl_dlp {

// The one owner of a content file's life, on either side of the pipe: the
// component holds one for each file it creates, the agent one for each file
// it has opened to read. Destroying the owner (or calling remove) deletes
// the file; every path that ends a content file goes through here.
//
// The file is identified by its path and by the file ID (its file index)
// read from the handle it was created or opened with. A deletion by path first opens the name and
// compares the IDs, so a file that someone else made under the same name since (after the agent
// deleted ours, say) is never touched.
//
// When the file cannot be deleted because a handle to it is still open
// elsewhere, the owner falls back to delete-on-close (the file goes when
// the last handle closes), then to deleting it at the next restart
// (MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT, which Windows allows only
// to administrators); each fallback is reported.
//
// Move-only. Thread safety: one thread uses an object at a time.
class ScopedContentFile {
  public:
    // The 64-bit file index (on NTFS the file reference, whose sequence
    // number changes when the record is reused): what tells one file from
    // another one that later takes its name in the same folder. The volume
    // is the folder's own, so it is not compared.
    struct Id {
        uint64_t index = 0;
        bool operator==(const Id& other) const { return index == other.index; }
        bool operator!=(const Id& other) const { return !(*this == other); }
        // The ID of an open file; nothing when it cannot be read. (Asked of
        // the file system alone: GetFileInformationByHandle also reads the
        // volume's serial number, which costs about 0.3 ms under Wine.)
        static std::optional<Id> of(HANDLE file);
    };

    enum class Removal {
        Deleted,        // gone now (or as soon as the handle given to remove closes)
        AlreadyGone,    // nothing under the name, or nothing owned
        NotOurs,        // another file has the name now: left alone
        DeleteOnClose,  // still open elsewhere: deleted when the last handle closes
        AtRestart,      // still open elsewhere: deleted at the next restart
        Failed,         // stays on disk
    };

    // Told of every removal that needed a fallback or failed, in words with
    // the path; the default writes to the debugger output.
    using Reporter = std::function<void(const std::wstring& text)>;

    ScopedContentFile() noexcept = default;
    // Owns the file at `path` whose ID is `id` (without an ID, the name alone).
    ScopedContentFile(std::wstring path, std::optional<Id> id);
    ScopedContentFile(ScopedContentFile&& other) noexcept;
    // Removes the file this object owned before taking the other's (and its
    // reporter, when it has one).
    ScopedContentFile& operator=(ScopedContentFile&& other) noexcept;
    ScopedContentFile(const ScopedContentFile&) = delete;
    ScopedContentFile& operator=(const ScopedContentFile&) = delete;
    ~ScopedContentFile();

    bool owns() const noexcept { return !path_.empty(); }
    const std::wstring& path() const noexcept { return path_; }
    const std::optional<Id>& id() const noexcept { return id_; }
    void setReporter(Reporter reporter) { reporter_ = std::move(reporter); }

    // Deletes the file and owns nothing afterwards. `open`, when valid, is a
    // handle to this very file opened with DELETE access (the creator's or
    // the reader's): the file is deleted through it, then it is closed.
    // Without one, the name is opened and its ID checked first. Never throws.
    Removal remove(quarl_util::ScopedHandle open = quarl_util::ScopedHandle()) noexcept;

    // Gives up ownership without deleting; returns the path.
    std::wstring release() noexcept;

  private:
    Removal removeThrough(quarl_util::ScopedHandle& open);
    Removal removeByName();
    Removal removeLater(DWORD error);
    void report(const std::wstring& text) noexcept;

    std::wstring path_;  // empty: owns nothing
    std::optional<Id> id_;
    Reporter reporter_;
};

}  // namespace quarl_dlp
