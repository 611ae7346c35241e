#include "util/LocalPath.h"

#include <windows.h>

namespace quarl_util {

namespace {

constexpr DWORD kPathChars = MAX_PATH;  // 260

bool isSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool isDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// "C:\..." or "C:/...": absolute on a drive, whatever the current directory.
bool isDriveAbsolute(const std::wstring& path) {
    return path.size() >= 3 && isDriveLetter(path[0]) && path[1] == L':' && isSeparator(path[2]);
}

}  // namespace

bool isRemoteOrDevicePath(const std::wstring& path) {
    return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

std::optional<std::wstring> localFullPath(const std::wstring& path) {
    if (isRemoteOrDevicePath(path)) {
        return std::nullopt;
    }
    wchar_t full[kPathChars];
    const DWORD length = GetFullPathNameW(path.c_str(), kPathChars, full, nullptr);
    if (length == 0 || length >= kPathChars) {
        return std::nullopt;
    }
    std::wstring result(full, length);
    if (isRemoteOrDevicePath(result)) {
        return std::nullopt;
    }
    return result;
}

std::optional<std::wstring> localAbsoluteDirectory(const std::wstring& path) {
    if (!isDriveAbsolute(path)) {
        return std::nullopt;
    }
    std::optional<std::wstring> full = localFullPath(path);
    if (!full || !isDriveAbsolute(*full)) {
        return std::nullopt;
    }
    const std::wstring root = full->substr(0, 2) + L"\\";
    if (GetDriveTypeW(root.c_str()) == DRIVE_REMOTE) {
        return std::nullopt;
    }
    while (full->size() > root.size() && isSeparator(full->back())) {
        full->pop_back();
    }
    const DWORD attributes = GetFileAttributesW(full->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::nullopt;
    }
    return full;
}

}  // namespace quarl_util
