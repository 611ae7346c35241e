#pragma once

#include <windows.h>

#include <functional>

#include "agent/AgentOptions.h"

namespace quarl_agent {

// Runs the agent that the options describe, with the rules of its policy
// (EngineScanner: the policy file, else the built-in default policy; a
// fixed verdict with --verdict), until `stopEvent` is set: in the foreground (pipes owned by
// Administrators, log lines echoed to the standard error stream) or as the
// service (owned by LocalSystem). `running` is called once the pipes serve.
// Returns the exit code: 0 after a clean stop, 2 when the agent could not
// start (the reason on the standard error stream and in the log).
class AgentRunner {
  public:
    static int run(const AgentOptions& options, bool asService, HANDLE stopEvent,
                   const std::function<void()>& running);
};

}  // namespace quarl_agent
