#pragma once

// Helpers shared by the scan client tests: unique pipe names, a private
// content directory per test, and the code and text of a DLPException.

#include <windows.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "dlp/DLPException.h"
#include "dlp/DLPTimeouts.h"
#include "dlp/ScanVerdict.h"

namespace quarl_dlp {
inline std::ostream& operator<<(std::ostream& out, const ScanVerdict& v) {
    return out << "{action " << v.action << ", errorCode " << v.errorCode << "}";
}
}  // namespace quarl_dlp

namespace quarl_test {

constexpr DWORD kDeadlineMs = 20000;  // only a hang reaches it

// Time-outs for tests: long enough that only a hang reaches them.
inline quarl_dlp::DLPTimeouts testTimeouts() {
    quarl_dlp::DLPTimeouts t;
    t.connectMs = kDeadlineMs;
    t.sessionMs = kDeadlineMs;
    t.browserConfigurationMs = kDeadlineMs;
    t.requestMs = kDeadlineMs;
    return t;
}

inline std::wstring uniqueName(const wchar_t* label) {
    static std::atomic<int> counter{0};
    return L"quarl-dlp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter) + L"-" + label;
}

struct Failure {
    int code = -1;  // -1: nothing was thrown
    std::wstring text;
    bool operator==(const Failure& o) const { return code == o.code && text == o.text; }
};

inline Failure failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const quarl_dlp::DLPException& e) {
        return Failure{e.getCode(), e.getMessage()};
    }
    return Failure{};
}

inline std::ostream& operator<<(std::ostream& out, const Failure& f) {
    out << "code " << f.code << " \"";
    for (wchar_t c : f.text) {
        out << static_cast<char>(c < 0x80 ? c : '?');
    }
    return out << "\"";
}

// A directory of its own under the user's temporary directory, removed with
// everything in it when the object goes.
class ContentDirectory {
  public:
    ContentDirectory() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + uniqueName(L"content");
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ContentDirectory(const ContentDirectory&) = delete;
    ContentDirectory& operator=(const ContentDirectory&) = delete;
    ~ContentDirectory() {
        for (const std::wstring& file : files()) {
            DeleteFileW(file.c_str());
        }
        RemoveDirectoryW(path_.c_str());
    }

    const std::wstring& path() const { return path_; }
    // Full paths of the files in it.
    std::vector<std::wstring> files() const {
        std::vector<std::wstring> found;
        WIN32_FIND_DATAW data;
        const HANDLE search = FindFirstFileW((path_ + L"\\*").c_str(), &data);
        if (search == INVALID_HANDLE_VALUE) {
            return found;
        }
        do {
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                found.push_back(path_ + L"\\" + data.cFileName);
            }
        } while (FindNextFileW(search, &data));
        FindClose(search);  // a search handle, not a kernel handle
        return found;
    }

  private:
    std::wstring path_;
};

}  // namespace quarl_test
