#include "agent/ContentFile.h"

#include <aclapi.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "util/FileReadAt.h"
#include "util/SecurityDescriptor.h"

namespace quarl_agent {

namespace {

// The handle's normalised DOS path ("\\?\C:\dir\name"), or empty.
std::wstring finalPathOf(HANDLE handle) {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length =
            GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return std::wstring();
        }
        if (length < buffer.size()) {
            return std::wstring(buffer.data(), length);
        }
        buffer.resize(length + 1);
    }
    return std::wstring();
}

bool equalIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// A plain absolute drive path: "X:\" (or its long form "\\?\X:\") and at
// least a name, no ':' after the drive (alternate streams), no '/' (so no
// other spelling of a separator), no wildcard.
bool isPlainDrivePath(const std::wstring& path) {
    const size_t drive = path.compare(0, 4, L"\\\\?\\") == 0 ? 4 : 0;
    if (path.size() < drive + 4 ||
        !((path[drive] >= L'A' && path[drive] <= L'Z') ||
          (path[drive] >= L'a' && path[drive] <= L'z')) ||
        path[drive + 1] != L':' || path[drive + 2] != L'\\') {
        return false;
    }
    for (size_t i = drive + 2; i < path.size(); ++i) {
        const wchar_t c = path[i];
        if (c == L':' || c == L'/' || c == L'*' || c == L'?' || c < 0x20) {
            return false;
        }
    }
    return true;
}

// The owner's SID text of an open file, or empty.
std::wstring ownerOf(HANDLE handle) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::wstring();
    }
    std::wstring text = quarl_util::SecurityDescriptor::sidText(owner);
    LocalFree(descriptor);
    return text;
}

}  // namespace

std::wstring ContentFile::finalDirectoryPath(const std::wstring& directory) {
    quarl_util::ScopedHandle handle(
        CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!handle.isValid()) {
        return std::wstring();
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::wstring();
    }
    std::wstring path = finalPathOf(handle.get());
    while (!path.empty() && path.back() == L'\\') {
        path.pop_back();
    }
    return path;
}

ContentFile::Opened ContentFile::open(const std::wstring& path, const Expected& expected,
                                      quarl_dlp::ContentMask mask,
                                      const std::atomic<bool>* stopping,
                                      std::unique_ptr<ContentFile>& file, std::wstring& reason) {
    file.reset();
    if (!isPlainDrivePath(path)) {
        reason = L"not a plain absolute path";
        return Opened::Refused;
    }
    if (expected.directoryFinalPath.empty()) {
        reason = L"the content directory is not available";
        return Opened::Unavailable;
    }
    // First only its attributes and owner: this handle can neither read nor
    // delete, shares everything, and opens the reparse point itself.
    const quarl_util::ScopedHandle metadata(
        CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    // Its ID from the file system alone (ScopedContentFile::Id): the volume's
    // serial number, which GetFileInformationByHandle also reads, costs a
    // query of the volume on every content file (under Wine, a round of
    // requests to the mount manager's process), and the final path checked
    // below names the volume anyway.
    const std::optional<quarl_dlp::ScopedContentFile::Id> checked =
        metadata.isValid() ? quarl_dlp::ScopedContentFile::Id::of(metadata.get()) : std::nullopt;
    if (!checked) {
        reason = L"cannot be opened (error " + std::to_wstring(GetLastError()) + L")";
        return Opened::Unavailable;
    }
    const std::wstring owner = ownerOf(metadata.get());
    if (owner.empty() ||
        std::find(expected.owners.begin(), expected.owners.end(), owner) == expected.owners.end()) {
        reason = L"owned by " + (owner.empty() ? std::wstring(L"an unknown owner") : owner) +
                 L", not by the client";
        return Opened::Foreign;
    }
    // No sharing for writers: nobody changes the file while it is checked and
    // read. The reparse point itself is opened, never what it points to.
    quarl_util::ScopedHandle handle(
        CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!handle.isValid()) {
        reason = L"cannot be opened (error " + std::to_wstring(GetLastError()) + L")";
        return Opened::Unavailable;
    }
    reason = refusalOf(handle.get(), *checked, expected.directoryFinalPath);
    if (!reason.empty()) {
        return Opened::Refused;
    }
    const std::optional<quarl_dlp::ScopedContentFile::Id> id =
        quarl_dlp::ScopedContentFile::Id::of(handle.get());
    file.reset(new ContentFile(std::move(handle), std::move(mask), stopping));
    file->owner_ = quarl_dlp::ScopedContentFile(path, id);
    return Opened::Ok;
}

std::wstring ContentFile::refusalOf(HANDLE handle, const quarl_dlp::ScopedContentFile::Id& checked,
                                    const std::wstring& directoryFinalPath) {
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        return L"not a disk file";
    }
    // The attributes and the link count from the basic and standard
    // information, the ID as above: nothing here asks for the volume.
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    const std::optional<quarl_dlp::ScopedContentFile::Id> id =
        quarl_dlp::ScopedContentFile::Id::of(handle);
    if (!id || !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard)) {
        return L"its attributes cannot be read";
    }
    if (*id != checked) {
        return L"another file took its name while it was checked";
    }
    if (standard.Directory ||
        (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return L"not a regular file";
    }
    if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return L"a reparse point";
    }
    if (standard.NumberOfLinks != 1) {
        return L"a file with " + std::to_wstring(standard.NumberOfLinks) + L" links";
    }
    const std::wstring finalPath = finalPathOf(handle);
    const size_t separator = finalPath.rfind(L'\\');
    if (finalPath.empty() || separator == std::wstring::npos || separator + 1 == finalPath.size() ||
        !equalIgnoringCase(finalPath.substr(0, separator), directoryFinalPath)) {
        return L"outside the content directory";
    }
    return std::wstring();
}

ContentFile::ContentFile(quarl_util::ScopedHandle handle, quarl_dlp::ContentMask mask,
                         const std::atomic<bool>* stopping)
    : handle_(std::move(handle)), mask_(std::move(mask)), stopping_(stopping) {}

ContentFile::~ContentFile() {
    remove();
}

bool ContentFile::read(uint8_t* buffer, size_t capacity, size_t& got) {
    if (!readAt(position_, buffer, capacity, got)) {
        return false;
    }
    position_ += got;
    return true;
}

bool ContentFile::readAt(uint64_t offset, uint8_t* buffer, size_t capacity, size_t& got) {
    got = 0;
    if (stopping_ != nullptr && stopping_->load()) {
        return false;
    }
    if (!handle_.isValid()) {
        return false;
    }
    const DWORD want = capacity > 0x1000000 ? 0x1000000 : static_cast<DWORD>(capacity);
    DWORD read = 0;
    if (want > 0 && !quarl_util::readFileAt(handle_.get(), offset, buffer, want, read)) {
        return false;
    }
    // The mask of each byte is that of its offset in the file.
    mask_.apply(buffer, read, offset);
    got = read;
    return true;
}

bool ContentFile::remove() {
    using Removal = quarl_dlp::ScopedContentFile::Removal;
    if (!owner_.owns()) {
        return false;
    }
    const Removal removal = owner_.remove(std::move(handle_));
    return removal == Removal::Deleted || removal == Removal::DeleteOnClose;
}

}  // namespace quarl_agent
