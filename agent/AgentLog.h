#pragma once

#include <windows.h>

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

    // Opens (creating or appending to) `path`; false when it cannot be opened.
    bool open(const std::wstring& path);
    // Every line also goes to the standard error stream.
    void setEcho(bool echo);

    void write(const LogLine& line);
    // One of the agent's own records, at `level` (levels 0 to 6).
    void record(int32_t level, const std::wstring& message);

  private:
    std::mutex lock_;
    quarl_util::ScopedHandle file_;  // guarded by lock_
    bool echo_ = false;              // guarded by lock_
};

}  // namespace quarl_agent
