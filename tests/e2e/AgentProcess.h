#pragma once

// Runs dlp-test-agent (next to the running program) as a process of its own:
// starts it with the given arguments and a record file, waits until it serves
// its pipes, and stops it by its stop event (or, if it does not stop in time,
// terminates it by its own handle). Used by the end-to-end tests and the
// benchmarks that need an agent outside the measured process.

#include <windows.h>

#include <string>
#include <vector>

#include "util/ScopedHandle.h"

class AgentProcess {
  public:
    AgentProcess(const std::vector<std::string>& args, const std::wstring& record);
    AgentProcess(const AgentProcess&) = delete;
    AgentProcess& operator=(const AgentProcess&) = delete;
    ~AgentProcess();

    // The agent serves its pipes.
    bool ready() const { return ready_; }
    // Stops the agent and waits for it; its record is complete afterwards.
    void stop();

  private:
    quarl_util::ScopedHandle readyEvent_;
    quarl_util::ScopedHandle stopEvent_;
    quarl_util::ScopedHandle process_;
    bool ready_ = false;
};
