#pragma once

#include <cstdint>
#include <string>

#include "agent/AgentLog.h"

namespace quarl_agent {

// Watches the free space of a folder's volume: one SEVERE record when it
// falls below the threshold, one INFO record when it is back above, so a
// volume that fills up is not silent (requests whose content cannot be
// written go out unscanned).
//
// Threads: check from one thread at a time.
class FreeSpaceWatch {
  public:
    // `what` names the folder in the records ("content folder").
    FreeSpaceWatch(std::wstring folder, std::wstring what, uint64_t thresholdBytes, AgentLog& log);

    // Reads the free space now and records a crossing of the threshold.
    // False when it cannot be read.
    bool check();

  private:
    const std::wstring folder_;
    const std::wstring what_;
    const uint64_t thresholdBytes_;
    AgentLog& log_;
    bool low_ = false;  // below the threshold at the last check
};

}  // namespace quarl_agent
