#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "agent/LogLine.h"
#include "util/ScopedHandle.h"

namespace quarl_agent {

// The agent's log file: the statements its log server receives and the
// agent's own records (logger "dlp-agent"), one LogLine each, UTF-8, appended.
// Without a file the lines go only to the standard error stream (when echo is
// on). Lines are written whole, one at a time, from any thread.
class AgentLog {
  public:
    static constexpr const wchar_t* kLoggerName = L"dlp-agent";

    AgentLog() = default;
    AgentLog(const AgentLog&) = delete;
    AgentLog& operator=(const AgentLog&) = delete;

    // Once the file would grow past this, it is renamed to "<path>.1"
    // (replacing the one before) and a new file begun: the log never takes
    // more than twice this on its volume.
    static constexpr uint64_t kDefaultRotateBytes = 64 * 1024 * 1024;

    // Opens (creating or appending to) `path`; false when it cannot be opened.
    bool open(const std::wstring& path, uint64_t rotateBytes = kDefaultRotateBytes);
    // Every line also goes to the standard error stream.
    void setEcho(bool echo);

    void write(const LogLine& line);
    // One of the agent's own records, at `level` (levels 0 to 6).
    void record(int32_t level, const std::wstring& message);

  private:
    // Opens path_ for appending and reads its size; caller holds lock_.
    bool openFile();
    // Moves the full file aside and begins a new one; caller holds lock_.
    void rotate();

    std::mutex lock_;
    quarl_util::ScopedHandle file_;  // guarded by lock_
    std::wstring path_;              // guarded by lock_
    uint64_t rotateBytes_ = kDefaultRotateBytes;
    uint64_t size_ = 0;  // guarded by lock_: bytes in the file
    bool echo_ = false;  // guarded by lock_
};

}  // namespace quarl_agent
