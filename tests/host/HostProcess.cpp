#include "tests/host/HostProcess.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "host/FileBytes.h"
#include "util/QuoteArgument.h"
#include "util/ScopedHandle.h"
#include "util/Utf8Text.h"

using quarl_util::ScopedHandle;

namespace {

constexpr DWORD kHostTimeoutMs = 30000;

std::wstring tempPath(const std::wstring& name) {
    static int counter = 0;
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return std::wstring(folder) + L"dlp-host-test-" + std::to_wstring(GetCurrentProcessId()) +
           L"-" + std::to_wstring(++counter) + L"-" + name;
}

ScopedHandle inheritableFile(const std::wstring& path) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    return ScopedHandle(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                    CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr));
}

std::string readAndDelete(const std::wstring& path) {
    std::string bytes;
    std::string error;
    quarl_host::FileBytes::read(quarl_util::Utf8Text::fromWide(path), &bytes, &error);
    DeleteFileW(path.c_str());
    return bytes;
}

}  // namespace

std::vector<std::string> HostRun::outLines() const {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) {
            end = out.size();
        }
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<JsonLine> HostRun::jsonLines() const {
    std::vector<JsonLine> parsed;
    for (const std::string& line : outLines()) {
        auto json = JsonLine::parse(line);
        EXPECT_TRUE(json.has_value()) << "not a JSON line: " << line;
        if (json) {
            parsed.push_back(*json);
        }
    }
    return parsed;
}

std::string HostProcess::binDirectory() {
    wchar_t path[MAX_PATH * 2];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
    std::wstring folder(path, length);
    folder.resize(folder.find_last_of(L"\\/") + 1);
    return quarl_util::Utf8Text::fromWide(folder);
}

std::string HostProcess::writeTempFile(const std::string& name, const std::string& text) {
    const std::wstring path = tempPath(quarl_util::Utf8Text::toWide(name));
    ScopedHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    EXPECT_TRUE(file.isValid());
    EXPECT_TRUE(
        WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
    return quarl_util::Utf8Text::fromWide(path);
}

HostRun HostProcess::run(const std::vector<std::string>& args, const std::string& componentMode) {
    HostRun result;
    const std::wstring exe = quarl_util::Utf8Text::toWide(binDirectory() + "dlp-browser.exe");
    std::wstring commandLine = quarl_util::quoteArgument(exe);
    for (const std::string& arg : args) {
        commandLine += L" " + quarl_util::quoteArgument(quarl_util::Utf8Text::toWide(arg));
    }
    const std::wstring outPath = tempPath(L"out.txt");
    const std::wstring errPath = tempPath(L"err.txt");
    {
        ScopedHandle out = inheritableFile(outPath);
        ScopedHandle err = inheritableFile(errPath);
        EXPECT_TRUE(out.isValid() && err.isValid());
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr;
        startup.hStdOutput = out.get();
        startup.hStdError = err.get();
        SetEnvironmentVariableW(
            L"DLP_TEST_COMPONENT_MODE",
            componentMode.empty() ? nullptr : quarl_util::Utf8Text::toWide(componentMode).c_str());
        PROCESS_INFORMATION process{};
        const BOOL started = CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0,
                                            nullptr, nullptr, &startup, &process);
        SetEnvironmentVariableW(L"DLP_TEST_COMPONENT_MODE", nullptr);
        EXPECT_TRUE(started) << "CreateProcessW failed: " << GetLastError();
        if (started) {
            ScopedHandle processHandle(process.hProcess);
            ScopedHandle threadHandle(process.hThread);
            result.finished =
                WaitForSingleObject(processHandle.get(), kHostTimeoutMs) == WAIT_OBJECT_0;
            if (!result.finished) {
                TerminateProcess(processHandle.get(), 99);
                WaitForSingleObject(processHandle.get(), INFINITE);
            }
            GetExitCodeProcess(processHandle.get(), &result.exitCode);
        }
    }
    result.out = readAndDelete(outPath);
    result.err = readAndDelete(errPath);
    return result;
}
