#include "dlp/ScopedContentFile.h"

#include <winternl.h>

#include <utility>

#include "util/DebugOutput.h"
#include "util/SystemErrorText.h"

namespace quarl_dlp {

namespace {

// Every share mode, so that opening the name for its deletion does not
// itself stand in the way of another handle.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool isStillOpenError(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
           error == ERROR_LOCK_VIOLATION || error == ERROR_USER_MAPPED_FILE;
}

bool isGoneError(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool setDeleteDisposition(HANDLE file) {
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                      sizeof disposition) != FALSE;
}

}  // namespace

std::optional<ScopedContentFile::Id> ScopedContentFile::Id::of(HANDLE file) {
    // FileInternalInformation: the file's index number, eight bytes.
    constexpr auto kFileInternalInformation = static_cast<FILE_INFORMATION_CLASS>(6);
    LARGE_INTEGER index;
    IO_STATUS_BLOCK status;
    if (!NT_SUCCESS(NtQueryInformationFile(file, &status, &index, sizeof index,
                                           kFileInternalInformation))) {
        return std::nullopt;
    }
    Id id;
    id.index = static_cast<uint64_t>(index.QuadPart);
    return id;
}

ScopedContentFile::ScopedContentFile(std::wstring path, std::optional<Id> id)
    : path_(std::move(path)), id_(id) {}

ScopedContentFile::ScopedContentFile(ScopedContentFile&& other) noexcept
    : path_(std::move(other.path_)), id_(other.id_), reporter_(std::move(other.reporter_)) {
    other.path_.clear();
    other.id_.reset();
}

ScopedContentFile& ScopedContentFile::operator=(ScopedContentFile&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        id_ = other.id_;
        if (other.reporter_) {
            reporter_ = std::move(other.reporter_);
        }
        other.path_.clear();
        other.id_.reset();
    }
    return *this;
}

ScopedContentFile::~ScopedContentFile() {
    remove();
}

std::wstring ScopedContentFile::release() noexcept {
    std::wstring path = std::move(path_);
    path_.clear();
    id_.reset();
    return path;
}

ScopedContentFile::Removal ScopedContentFile::remove(quarl_util::ScopedHandle open) noexcept {
    if (!owns()) {
        return Removal::AlreadyGone;
    }
    Removal removal = Removal::Failed;
    try {
        removal = open.isValid() ? removeThrough(open) : removeByName();
    } catch (...) {
        // Only the texts of a report allocate: the file's fate is known anyway.
    }
    open.reset();
    path_.clear();
    id_.reset();
    return removal;
}

ScopedContentFile::Removal ScopedContentFile::removeThrough(quarl_util::ScopedHandle& open) {
    if (setDeleteDisposition(open.get())) {
        return Removal::Deleted;
    }
    const DWORD error = GetLastError();
    open.reset();
    report(L"Content file \"" + path_ + L"\" not deleted through its handle: " +
           quarl_util::systemErrorText(error) + L"; deleting it by name");
    return removeByName();
}

ScopedContentFile::Removal ScopedContentFile::removeByName() {
    // The name itself, never what a reparse point would lead to.
    quarl_util::ScopedHandle file(CreateFileW(path_.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                                              kShareAll, nullptr, OPEN_EXISTING,
                                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.isValid()) {
        const DWORD error = GetLastError();
        if (isGoneError(error)) {
            return Removal::AlreadyGone;
        }
        return removeLater(error);
    }
    if (id_) {
        const std::optional<Id> found = Id::of(file.get());
        if (!found || *found != *id_) {
            report(L"Content file \"" + path_ + L"\" not deleted: another file has taken its name");
            return Removal::NotOurs;
        }
    }
    if (setDeleteDisposition(file.get())) {
        return Removal::Deleted;
    }
    return removeLater(GetLastError());
}

// The file is ours but cannot go now: when the last handle closes, or else
// at the next restart.
ScopedContentFile::Removal ScopedContentFile::removeLater(DWORD error) {
    const std::wstring why = quarl_util::systemErrorText(error);
    if (isStillOpenError(error)) {
        // Reading attributes is never refused for sharing: the ID is checked
        // on this handle, which stays open (sharing delete) while the
        // delete-on-close handle is made, so the name cannot change hands
        // in between except by someone allowed to delete our file.
        const quarl_util::ScopedHandle probe(CreateFileW(path_.c_str(), FILE_READ_ATTRIBUTES,
                                                         kShareAll, nullptr, OPEN_EXISTING,
                                                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (probe.isValid() && id_ && Id::of(probe.get()) != id_) {
            report(L"Content file \"" + path_ + L"\" not deleted: another file has taken its name");
            return Removal::NotOurs;
        }
        const quarl_util::ScopedHandle onClose(
            CreateFileW(path_.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                        FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (onClose.isValid()) {
            report(L"Content file \"" + path_ + L"\" still open elsewhere (" + why +
                   L"): deleted when its last handle closes");
            return Removal::DeleteOnClose;
        }
    }
    if (MoveFileExW(path_.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) {
        report(L"Content file \"" + path_ + L"\" cannot be deleted now (" + why +
               L"): deleted at the next restart");
        return Removal::AtRestart;
    }
    report(L"Content file \"" + path_ + L"\" cannot be deleted (" + why +
           L"), nor marked for deletion at the next restart (" +
           quarl_util::systemErrorText(GetLastError()) + L"): it stays on disk");
    return Removal::Failed;
}

void ScopedContentFile::report(const std::wstring& text) noexcept {
    try {
        if (reporter_) {
            reporter_(text);
        } else {
            quarl_util::debugOutput(text + L"\n");
        }
    } catch (...) {
        // A report that cannot be made is lost; the removal's result stands.
    }
}

}  // namespace quarl_dlp
