#include "dlp/ContentFolder.h"

#include <windows.h>

#include <vector>

#include "util/LocalPath.h"
#include "util/ScopedHandle.h"

namespace quarl_dlp {

namespace {

constexpr const wchar_t* kLongPrefix = L"\\\\?\\";
// "\\DLP", 32 hexadecimal digits, ".tmp" and the terminator.
constexpr size_t kLongestNameChars = 41;

bool isDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// "\\?\C:\...": a local long path.
bool isLongDrivePath(const std::wstring& path) {
    return path.size() >= 7 && path.compare(0, 4, kLongPrefix) == 0 && isDriveLetter(path[4]) &&
           path[5] == L':' && path[6] == L'\\';
}

// Why a path that begins with two separators is refused.
std::wstring doubleSeparatorRefusal(const std::wstring& path) {
    const bool longForm = path.compare(0, 4, kLongPrefix) == 0;
    if (longForm && path.size() >= 8 && _wcsnicmp(path.c_str() + 4, L"UNC\\", 4) == 0) {
        return L"a network share";
    }
    if (longForm ||
        (path.size() >= 4 && path[2] == L'.' && (path[3] == L'\\' || path[3] == L'/'))) {
        return L"a device path, not a local folder";
    }
    return L"a network share";
}

// True when `path` names something that exists and can be opened for
// reading (a directory included).
bool opensForReading(const std::wstring& path) {
    quarl_util::ScopedHandle handle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                                nullptr));
    return handle.isValid();
}

std::optional<std::wstring> expanded(const std::wstring& text) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), buffer.data(),
                                                       static_cast<DWORD>(buffer.size()));
        if (needed == 0) {
            return std::nullopt;
        }
        if (needed <= buffer.size()) {
            return std::wstring(buffer.data());  // the count includes the terminator
        }
        buffer.resize(needed);
    }
    return std::nullopt;
}

std::optional<std::wstring> fullPath(const std::wstring& path) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()),
                                              buffer.data(), nullptr);
        if (length == 0) {
            return std::nullopt;
        }
        if (length < buffer.size()) {
            return std::wstring(buffer.data(), length);
        }
        buffer.resize(length + 1);
    }
    return std::nullopt;
}

std::wstring candidateFor(const std::wstring& configured) {
    if (const std::optional<std::wstring> text = expanded(configured)) {
        return *text;
    }
    if (opensForReading(configured)) {
        // The expansion failed: the text as configured names an existing folder.
        return configured;
    }
    wchar_t temp[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    return (length != 0 && length < MAX_PATH) ? std::wstring(temp, length) : L".";
}

bool onNetworkDrive(const std::wstring& path) {
    const size_t drive = path.compare(0, 4, kLongPrefix) == 0 ? 4 : 0;
    if (path.size() < drive + 3 || !isDriveLetter(path[drive]) || path[drive + 1] != L':') {
        return false;
    }
    const std::wstring root = path.substr(drive, 2) + L"\\";
    return GetDriveTypeW(root.c_str()) == DRIVE_REMOTE;
}

}  // namespace

ContentFolder::Resolved ContentFolder::resolve(const std::wstring& configured) {
    Resolved resolved;
    if (configured.empty()) {
        return resolved;
    }
    if (isLongDrivePath(configured)) {
        if (configured.size() >= kLongPathChars) {
            resolved.refusal = L"longer than a path may be";
        } else if (onNetworkDrive(configured)) {
            resolved.refusal = L"a network drive";
        } else {
            resolved.path = configured;
        }
        return resolved;
    }
    if (quarl_util::isRemoteOrDevicePath(configured)) {
        resolved.refusal = doubleSeparatorRefusal(configured);
        return resolved;
    }
    const std::wstring candidate = candidateFor(configured);
    if (quarl_util::isRemoteOrDevicePath(candidate)) {
        resolved.refusal = doubleSeparatorRefusal(candidate);
        return resolved;
    }
    const std::optional<std::wstring> full = fullPath(candidate);
    if (!full) {
        return resolved;
    }
    if (quarl_util::isRemoteOrDevicePath(*full)) {
        resolved.refusal = doubleSeparatorRefusal(*full);
    } else if (full->size() + 4 >= kLongPathChars) {
        resolved.refusal = L"longer than a path may be";
    } else if (onNetworkDrive(*full)) {
        resolved.refusal = L"a network drive";
    } else if (full->size() + kLongestNameChars >= MAX_PATH) {
        // Too long for a content file's name under MAX_PATH: the long form.
        resolved.path = kLongPrefix + *full;
    } else {
        resolved.path = *full;
    }
    return resolved;
}

}  // namespace quarl_dlp
