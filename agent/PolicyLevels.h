#pragma once

#include <mutex>
#include <string>

#include "agent/AgentLog.h"
#include "agent/LoggingLevels.h"

namespace quarl_agent {

// The logger levels of the policy file, read again whenever they are asked
// for, so an edited file takes effect at the clients' next configuration
// request. A file that does not parse is refused with its line and column in
// the log (once per change of the error) and the last good levels stay in
// force; a missing file, or no file given, gives no levels.
//
// Thread-safe.
class PolicyLevels {
  public:
    static constexpr size_t kMaxFileBytes = 1024 * 1024;

    // `path` empty: no policy file.
    PolicyLevels(std::wstring path, AgentLog& log);

    LoggingLevels::Levels current();
    // Reads the file; false (with the error as text) when it is missing,
    // too large or does not parse. Used at start.
    bool load(std::wstring& error);

  private:
    bool read(LoggingLevels::Levels& levels, std::wstring& error);

    const std::wstring path_;
    AgentLog& log_;
    std::mutex lock_;
    LoggingLevels::Levels good_;  // guarded by lock_
    std::wstring lastError_;      // guarded by lock_
};

}  // namespace quarl_agent
