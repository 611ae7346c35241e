#pragma once

#include <optional>
#include <string>

namespace quarl_util {

// The one rule for paths that the local agent names (the content directory,
// the install directory whose libraries are loaded into this process): they
// must stay on the local disks. A share or a device path is never used, and
// never even probed, because opening a share connects to it.
//
// Any thread may call these; they keep no state.

// True for a path that leaves the local disks: a share ("\\server\share",
// "//server/share") or a device namespace ("\\?\", "\\.\"), that is, any path
// that begins with two separators of either kind.
bool isRemoteOrDevicePath(const std::wstring& path);

// The absolute form of `path` (GetFullPathNameW; a relative path resolves
// against the current directory), or nothing when `path` or its absolute form
// is a share or device path, or the resolution fails or needs more than
// MAX_PATH characters.
std::optional<std::wstring> localFullPath(const std::wstring& path);

// The absolute form of `path` when it names an existing directory on a local
// drive, with no separator at its end unless it is a drive's root ("C:\");
// nothing otherwise. Only a drive-absolute path ("C:\dir") is accepted: a
// relative one ("dir", "C:dir", "\dir") would depend on the current directory
// or drive of the process. The path is resolved as localFullPath does (so
// "." and ".." steps are folded), and a drive that the system reports as a
// network drive counts as a share.
std::optional<std::wstring> localAbsoluteDirectory(const std::wstring& path);

}  // namespace quarl_util
