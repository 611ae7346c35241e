#include "agent/UninstallCleanup.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "agent/EngineScanner.h"
#include "agent/ServiceHost.h"
#include "util/Deadline.h"
#include "util/ScopedHandle.h"

namespace quarl_agent {

namespace {

bool gone(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The service's process may still be closing its files when the installer
// has seen it stop: a file in use is tried again for a while.
constexpr DWORD kInUseRetryMs = 100;
constexpr uint32_t kInUseWaitMs = 15000;
constexpr uint32_t kServiceStopWaitMs = 30000;

bool removeFile(const std::wstring& path) {
    if (path.empty()) {
        return true;
    }
    const quarl_util::Deadline deadline(kInUseWaitMs);
    for (;;) {
        if (DeleteFileW(path.c_str()) || gone(GetLastError())) {
            return true;
        }
        if (GetLastError() != ERROR_SHARING_VIOLATION || deadline.passed()) {
            break;
        }
        Sleep(kInUseRetryMs);
    }
    std::fwprintf(stderr, L"dlp-agent: cannot remove \"%ls\" (error %lu)\n", path.c_str(),
                  GetLastError());
    return false;
}

// The folder and the files directly in it (the agent makes no sub-folders).
bool removeFolder(const std::wstring& path) {
    if (path.empty()) {
        return true;
    }
    bool ok = true;
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                ok = removeFile(path + L"\\" + data.cFileName) && ok;
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    if (!RemoveDirectoryW(path.c_str()) && !gone(GetLastError())) {
        std::fwprintf(stderr, L"dlp-agent: cannot remove the folder \"%ls\" (error %lu)\n",
                      path.c_str(), GetLastError());
        return false;
    }
    return ok;
}

// Whether the file holds exactly the built-in default policy.
bool isDefaultPolicy(const std::wstring& path) {
    quarl_util::ScopedHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    const char* expected = EngineScanner::defaultPolicyText();
    const size_t length = std::strlen(expected);
    if (!file.isValid() || !GetFileSizeEx(file.get(), &size) ||
        static_cast<uint64_t>(size.QuadPart) != length) {
        return false;
    }
    std::string text(length, '\0');
    DWORD got = 0;
    return ReadFile(file.get(), text.data(), static_cast<DWORD>(length), &got, nullptr) &&
           got == length && text == expected;
}

}  // namespace

int UninstallCleanup::run(const Paths& paths) {
    // The installer has stopped the service by now on Windows; Wine's
    // installer runs this before it stops services.
    if (!ServiceHost::stopAndWait(kServiceStopWaitMs)) {
        std::fwprintf(stderr, L"dlp-agent: the service did not stop\n");
    }
    bool ok = removeFile(paths.logFile);
    ok = removeFolder(paths.contentDirectory) && ok;
    ok = removeFolder(paths.spoolDirectory) && ok;
    if (!paths.policyFile.empty() && isDefaultPolicy(paths.policyFile)) {
        ok = removeFile(paths.policyFile) && ok;
    }
    return ok ? 0 : 1;
}

}  // namespace quarl_agent
