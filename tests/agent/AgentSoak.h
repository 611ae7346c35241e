#pragma once

// A soak of the agent in this process: the real agent (its pipes, sessions,
// content files and the default policy's engine) and the component's own
// scan client (DLPFFClient, as the browser's client pool uses it), with the
// process's kernel handles, threads and private bytes sampled as it goes.
// For the agent's soak test and its benchmark. Windows only.

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "agent/Agent.h"

namespace quarl_test {

class AgentSoak {
  public:
    struct Sample {
        size_t done = 0;  // requests or connections so far
        long handles = 0;
        long threads = 0;
        size_t privateBytes = 0;
    };

    // Starts an agent on pipe names of this process with its files under
    // `folder` (which must exist). isRunning is false when it did not start.
    explicit AgentSoak(const std::wstring& folder);
    AgentSoak(const AgentSoak&) = delete;
    AgentSoak& operator=(const AgentSoak&) = delete;
    ~AgentSoak();

    bool isRunning() const { return running_; }
    // `total` full scans (open session, write a content file, scan, close
    // session) from `clients` connected clients on threads of their own,
    // every other body with a card number; a sample after every `every`.
    // `wrong` counts the verdicts that were not what the policy says and
    // the requests that failed.
    std::vector<Sample> requests(size_t total, size_t clients, size_t every, size_t& wrong);
    // `total` short connections, one after another: each connects to the
    // connector (configuration, one scan) and to the log pipe, then ends. A
    // sample before, and one after they have ended.
    std::vector<Sample> churn(size_t total, size_t& wrong);

    static Sample sample(size_t done);

  private:
    std::wstring connectorName_;
    std::wstring logName_;
    std::wstring contentDirectory_;
    std::unique_ptr<quarl_agent::Agent> agent_;
    bool running_ = false;
};

}  // namespace quarl_test
