#include "agent/PolicyLevels.h"

#include <windows.h>

#include <string>
#include <utility>

#include "logging/LogLevel.h"
#include "util/ScopedHandle.h"
#include "util/SystemErrorText.h"

namespace quarl_agent {

PolicyLevels::PolicyLevels(std::wstring path, AgentLog& log) : path_(std::move(path)), log_(log) {}

bool PolicyLevels::read(LoggingLevels::Levels& levels, std::wstring& error) {
    levels.clear();
    if (path_.empty()) {
        return true;
    }
    quarl_util::ScopedHandle file(CreateFileW(
        path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.isValid()) {
        error = L"policy file \"" + path_ + L"\" cannot be opened: " +
                quarl_util::systemErrorText(GetLastError());
        return false;
    }
    std::string text;
    char buffer[16 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            error = L"policy file \"" + path_ + L"\" cannot be read";
            return false;
        }
        if (got == 0) {
            break;
        }
        text.append(buffer, got);
        if (text.size() > kMaxFileBytes) {
            error = L"policy file \"" + path_ + L"\" is larger than " +
                    std::to_wstring(kMaxFileBytes) + L" bytes";
            return false;
        }
    }
    LoggingLevels::Result result = LoggingLevels::parse(text);
    if (!result.ok) {
        error = L"policy file \"" + path_ + L"\", line " + std::to_wstring(result.line) +
                L", column " + std::to_wstring(result.column) + L": " + result.message;
        return false;
    }
    levels = std::move(result.levels);
    return true;
}

bool PolicyLevels::load(std::wstring& error) {
    LoggingLevels::Levels levels;
    if (!read(levels, error)) {
        return false;
    }
    std::lock_guard<std::mutex> lock(lock_);
    good_ = std::move(levels);
    lastError_.clear();
    return true;
}

LoggingLevels::Levels PolicyLevels::current() {
    LoggingLevels::Levels levels;
    std::wstring error;
    const bool ok = read(levels, error);
    std::lock_guard<std::mutex> lock(lock_);
    if (ok) {
        good_ = levels;
        lastError_.clear();
        return levels;
    }
    if (error != lastError_) {
        lastError_ = error;
        log_.record(quarl_util::LogLevel::kWarning,
                    error + L"; the levels in force stay as they were");
    }
    return good_;
}

}  // namespace quarl_agent
