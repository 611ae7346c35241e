#include "agent/ContentFile.h"

#include <optional>
#include <utility>
#include <vector>

#include "util/FileReadAt.h"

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

ContentFile::Opened ContentFile::open(const std::wstring& path,
                                      const std::wstring& directoryFinalPath,
                                      quarl_dlp::ContentMask mask,
                                      const std::atomic<bool>* stopping,
                                      std::unique_ptr<ContentFile>& file, std::wstring& reason) {
    file.reset();
    if (!isPlainDrivePath(path)) {
        reason = L"not a plain absolute path";
        return Opened::Refused;
    }
    if (directoryFinalPath.empty()) {
        reason = L"the content directory is not available";
        return Opened::Unavailable;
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
    if (GetFileType(handle.get()) != FILE_TYPE_DISK) {
        reason = L"not a disk file";
        return Opened::Refused;
    }
    // The attributes and the link count, from the basic and standard
    // information: GetFileInformationByHandle would also read the volume's
    // serial number, which nothing here needs and which costs a query of the
    // volume on every content file (under Wine, a round of requests to the
    // mount manager's process).
    FILE_BASIC_INFO basic;
    FILE_STANDARD_INFO standard;
    if (!GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &basic, sizeof basic) ||
        !GetFileInformationByHandleEx(handle.get(), FileStandardInfo, &standard, sizeof standard)) {
        reason = L"its attributes cannot be read";
        return Opened::Refused;
    }
    if (standard.Directory ||
        (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        reason = L"not a regular file";
        return Opened::Refused;
    }
    if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        reason = L"a reparse point";
        return Opened::Refused;
    }
    if (standard.NumberOfLinks != 1) {
        reason = L"a file with " + std::to_wstring(standard.NumberOfLinks) + L" links";
        return Opened::Refused;
    }
    const std::wstring finalPath = finalPathOf(handle.get());
    const size_t separator = finalPath.rfind(L'\\');
    if (finalPath.empty() || separator == std::wstring::npos || separator + 1 == finalPath.size() ||
        !equalIgnoringCase(finalPath.substr(0, separator), directoryFinalPath)) {
        reason = L"outside the content directory";
        return Opened::Refused;
    }
    const std::optional<quarl_dlp::ScopedContentFile::Id> id =
        quarl_dlp::ScopedContentFile::Id::of(handle.get());
    file.reset(new ContentFile(std::move(handle), std::move(mask), stopping));
    file->owner_ = quarl_dlp::ScopedContentFile(path, id);
    return Opened::Ok;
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
