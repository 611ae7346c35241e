#include "agent/AgentLog.h"

#include <cstdio>
#include <utility>

#include "util/Date.h"
#include "util/Utf8Text.h"

namespace quarl_agent {

bool AgentLog::open(const std::wstring& path) {
    quarl_util::ScopedHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                              nullptr));
    if (!file.isValid()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(lock_);
    file_ = std::move(file);
    return true;
}

void AgentLog::setEcho(bool echo) {
    std::lock_guard<std::mutex> lock(lock_);
    echo_ = echo;
}

void AgentLog::write(const LogLine& line) {
    const std::string bytes = quarl_util::Utf8Text::fromWide(line.format()) + "\n";
    std::lock_guard<std::mutex> lock(lock_);
    if (file_.isValid()) {
        DWORD written = 0;
        WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    if (echo_) {
        std::fwrite(bytes.data(), 1, bytes.size(), stderr);
        std::fflush(stderr);
    }
}

void AgentLog::record(int32_t level, const std::wstring& message) {
    LogLine line;
    line.timeMs = quarl_util::Date::nowMilliseconds();
    line.processID = GetCurrentProcessId();
    line.threadID = GetCurrentThreadId();
    line.logger = kLoggerName;
    line.level = level;
    line.message = message;
    write(line);
}

}  // namespace quarl_agent
