#pragma once

// Starting a program of the build as a child of a test or a benchmark, its
// standard output and error in a file of the caller's (a file, not a pipe:
// nothing can fill and stall it). Windows only.

#include <windows.h>

#include <string>

#include "util/ScopedHandle.h"

namespace quarl_test {

struct ChildProcess {
    quarl_util::ScopedHandle handle;  // not valid when the start failed
    DWORD id = 0;
    DWORD error = 0;  // GetLastError() of a failed start

    // Starts `commandLine` with CreateProcessW's `flags`. When `outputFile` is
    // not empty it is created anew and takes the child's standard output and
    // error; the child's standard input is the caller's.
    static ChildProcess start(const std::wstring& commandLine, const std::wstring& outputFile = L"",
                              DWORD flags = 0);
};

}  // namespace quarl_test
