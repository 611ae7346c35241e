#pragma once

#include <cstdint>
#include <string>

#include "agent/AgentOptions.h"

namespace quarl_agent {

// dlp-agent as the Windows service "QuarlDLPAgent": registering it (to start
// automatically as LocalSystem with the given options), removing it, and
// running under the service control manager, which starts the agent with
// LocalSystem-owned pipes and stops it on a stop or shutdown request.
class ServiceHost {
  public:
    static constexpr const wchar_t* kServiceName = L"QuarlDLPAgent";
    static constexpr const wchar_t* kDisplayName = L"Quarl DLP agent";

    // Each returns the process's exit code and writes what failed to the
    // standard error stream.
    static int install(const AgentOptions& options);
    static int uninstall();
    // Stops the service when it runs and waits until its process has ended
    // (its files are closed then), at most `timeoutMs`. True when it is not
    // running by then, also when there is no such service.
    static bool stopAndWait(uint32_t timeoutMs);
    // Blocks until the service has stopped.
    static int run(const AgentOptions& options);
};

}  // namespace quarl_agent
