/*
 * Checks three path helpers against the running Windows system: telling share and device paths
 * from others, resolving a text to a full path, and accepting only existing local directories
 * named from a drive. Each test walks through a table of paths. The two helpers that return a path
 * refuse with an empty optional, which the failure messages show as the word nothing. TempTree
 * supplies the real directories and the file for the last test.
 */
#include "util/LocalPath.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

using quarl_util::isRemoteOrDevicePath;
using quarl_util::localAbsoluteDirectory;
using quarl_util::localFullPath;

namespace {

// Makes wide text printable in failure messages. Different characters outside ASCII all become a
// question mark, so the result is for reading, not for comparing.
std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        out += static_cast<char>(c < 0x80 ? c : '?');
    }
    return out;
}

// The quotes tell an empty path from no path at all.
std::string shown(const std::optional<std::wstring>& path) {
    return path ? "\"" + narrow(*path) + "\"" : "nothing";
}

std::wstring currentDirectory() {
    wchar_t buffer[MAX_PATH];
    // On success the returned length leaves out the terminating null, so it is the length of the
    // string to build.
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, buffer);
    return std::wstring(buffer, length);
}

// A directory of its own under the temporary directory, with one file and one
// subdirectory in it.
class TempTree {
  public:
    TempTree() {
        wchar_t temp[MAX_PATH];
        const DWORD length = GetTempPathW(MAX_PATH, temp);
        // GetTempPathW returns a path that ends in a backslash, so the name can follow directly.
        // The process id keeps test processes that run at the same time apart.
        root_ = std::wstring(temp, length) + L"quarl-localpath-" +
                std::to_wstring(GetCurrentProcessId());
        // The root comes first, because CreateDirectoryW makes only the last directory of a path
        // and the file needs its parent too.
        CreateDirectoryW(root_.c_str(), nullptr);
        CreateDirectoryW(sub().c_str(), nullptr);
        HANDLE f = CreateFileW(file().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        // The file was opened without sharing, so an open handle would make the later deletion
        // fail.
        CloseHandle(f);
    }
    // A copy would share the same paths, and the first of the two to be destroyed would remove the
    // tree from under the other.
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    // RemoveDirectoryW removes only empty directories, so the file and the subdirectory must go
    // before the root.
    ~TempTree() {
        DeleteFileW(file().c_str());
        RemoveDirectoryW(sub().c_str());
        RemoveDirectoryW(root_.c_str());
    }
    const std::wstring& root() const { return root_; }
    std::wstring sub() const { return root_ + L"\\sub"; }
    std::wstring file() const { return root_ + L"\\file.txt"; }

  private:
    std::wstring root_;
};

}  // namespace

TEST(LocalPathTest, SharesAndDeviceNamespacesAreRemoteOrDevicePaths) {
    struct Case {
        const wchar_t* path;
        bool remoteOrDevice;
    };
    // Two leading separators, even a backslash and a slash mixed, mark a share or device path. A
    // single one, as in \dir, only means the root of the current drive.
    const Case cases[] = {
        {L"\\\\server\\share\\dir", true},
        {L"//server/share/dir", true},
        {L"\\/server/share", true},
        {L"\\\\?\\C:\\dir", true},
        {L"\\\\.\\pipe\\name", true},
        {L"\\\\?\\UNC\\server\\share", true},
        {L"C:\\dir", false},
        {L"C:/dir", false},
        {L"\\dir", false},
        {L"/dir", false},
        {L"dir", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isRemoteOrDevicePath(c.path), c.remoteOrDevice) << narrow(c.path);
    }
}

TEST(LocalPathTest, FullPathResolvesRelativeTextAndRefusesSharesBeforeAndAfter) {
    const std::wstring cwd = currentDirectory();
    // In the root of a drive the current directory already ends in a backslash, as in C:\, and a
    // second one would spoil the expected path.
    const std::wstring cwdSlash = cwd.back() == L'\\' ? cwd : cwd + L"\\";
    struct Case {
        std::wstring path;
        std::optional<std::wstring> expected;
    };
    const Case cases[] = {
        {L"C:\\a\\..\\b", std::wstring(L"C:\\b")},
        {L"C:/a/./b", std::wstring(L"C:\\a\\b")},
        {L"rel", cwdSlash + L"rel"},
        {L"\\\\server\\share", std::nullopt},
        {L"//server/share", std::nullopt},
        {L"\\\\?\\C:\\dir", std::nullopt},
        {L"\\\\.\\pipe\\x", std::nullopt},
        {std::wstring(MAX_PATH + 10, L'a'), std::nullopt},  // longer than MAX_PATH
    };
    for (const Case& c : cases) {
        // The path is cut to 40 characters in the message because one case is longer than
        // MAX_PATH.
        EXPECT_EQ(localFullPath(c.path), c.expected)
            << narrow(c.path.substr(0, 40)) << " gave " << shown(localFullPath(c.path));
    }
}

TEST(LocalPathTest, AbsoluteDirectoryAcceptsOnlyExistingLocalDirectoriesNamedFromADrive) {
    TempTree tree;
    const std::wstring root = tree.root();
    // Goes down into sub and back up with forward slashes, so it names the root again.
    std::wstring forward = root + L"/sub/..";
    struct Case {
        std::wstring path;
        std::optional<std::wstring> expected;
    };
    const Case cases[] = {
        {root, root},
        {root + L"\\", root},
        {root + L"\\.\\", root},
        {forward, root},
        {tree.sub(), tree.sub()},
        {L"C:\\", std::wstring(L"C:\\")},
        {tree.file(), std::nullopt},                  // a file, not a directory
        {root + L"\\missing", std::nullopt},          // does not exist
        {L"sub", std::nullopt},                       // relative to the current directory
        {L"C:sub", std::nullopt},                     // relative to the drive's current directory
        {L"\\windows", std::nullopt},                 // relative to the current drive
        {L"", std::nullopt},                          // empty
        {L"\\\\server\\share\\agent", std::nullopt},  // a share
        {L"//server/share/agent", std::nullopt},      // a share, forward slashes
        {L"\\\\?\\" + root, std::nullopt},            // the device namespace, even for a local one
        {L"\\\\.\\C:\\", std::nullopt},               // a device path
    };
    for (const Case& c : cases) {
        EXPECT_EQ(localAbsoluteDirectory(c.path), c.expected)
            << narrow(c.path) << " gave " << shown(localAbsoluteDirectory(c.path));
    }
}
