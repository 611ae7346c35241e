#include "tests/support/ChildProcess.h"

namespace quarl_test {

ChildProcess ChildProcess::start(const std::wstring& commandLine, const std::wstring& outputFile,
                                 DWORD flags) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    quarl_util::ScopedHandle output;
    if (!outputFile.empty()) {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        output = quarl_util::ScopedHandle(CreateFileW(outputFile.c_str(), GENERIC_WRITE,
                                                      FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                                      FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!output.isValid()) {
            ChildProcess failed;
            failed.error = GetLastError();
            return failed;
        }
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output.get();
        startup.hStdError = output.get();
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    std::wstring line = commandLine;  // CreateProcessW may write into it
    PROCESS_INFORMATION info = {};
    ChildProcess child;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, output.isValid(), flags, nullptr,
                        nullptr, &startup, &info)) {
        child.error = GetLastError();
        return child;
    }
    CloseHandle(info.hThread);
    child.handle = quarl_util::ScopedHandle(info.hProcess);
    child.id = info.dwProcessId;
    return child;
}

}  // namespace quarl_test
