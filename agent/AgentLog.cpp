#include "agent/AgentLog.h"

#include <cstdio>
#include <utility>

#include "util/Date.h"
#include "util/Utf8Text.h"

namespace quarl_agent {

bool AgentLog::open(const std::wstring& path, uint64_t rotateBytes) {
    std::lock_guard<std::mutex> lock(lock_);
    path_ = path;
    rotateBytes_ = rotateBytes;
    return openFile();
}

bool AgentLog::openFile() {
    file_ = quarl_util::ScopedHandle(
        CreateFileW(path_.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size;
    size_ = file_.isValid() && GetFileSizeEx(file_.get(), &size) ? size.QuadPart : 0;
    return file_.isValid();
}

void AgentLog::rotate() {
    file_.reset();
    // If the old file cannot be moved (someone holds the previous one
    // open), writing goes on in it.
    MoveFileExW(path_.c_str(), (path_ + L".1").c_str(), MOVEFILE_REPLACE_EXISTING);
    openFile();
}

void AgentLog::setEcho(bool echo) {
    std::lock_guard<std::mutex> lock(lock_);
    echo_ = echo;
}

void AgentLog::write(const LogLine& line) {
    const std::string bytes = quarl_util::Utf8Text::fromWide(line.format()) + "\n";
    std::lock_guard<std::mutex> lock(lock_);
    if (file_.isValid() && size_ > 0 && size_ + bytes.size() > rotateBytes_) {
        rotate();
    }
    if (file_.isValid()) {
        DWORD written = 0;
        WriteFile(file_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        size_ += written;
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
