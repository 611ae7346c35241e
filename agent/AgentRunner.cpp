#include "agent/AgentRunner.h"

#include <cstdio>
#include <memory>

#include "agent/Agent.h"
#include "agent/FixedVerdictScanner.h"
#include "logging/LogLevel.h"

namespace quarl_agent {

int AgentRunner::run(const AgentOptions& options, bool asService, HANDLE stopEvent,
                     const std::function<void()>& running) {
    int32_t action = ScanDecision::kAllow;
    FixedVerdictScanner::actionFromName(options.verdict, action);
    Agent::Settings settings;
    settings.asService = asService;
    settings.policyFile = options.policyFile;
    settings.contentDirectory = options.contentDirectory;
    settings.decisionsFile = options.decisionsFile;
    settings.logFile = options.logFile;
    settings.installDirectory = options.installDirectory;
    settings.echo = !asService;
    Agent agent(settings, std::make_unique<FixedVerdictScanner>(action));
    std::wstring error;
    if (!agent.start(error)) {
        agent.log().record(quarl_util::LogLevel::kSevere, L"Agent not started: " + error);
        std::fwprintf(stderr, L"dlp-agent: not started: %ls\n", error.c_str());
        return 2;
    }
    if (running) {
        running();
    }
    WaitForSingleObject(stopEvent, INFINITE);
    agent.stop();
    return 0;
}

}  // namespace quarl_agent
