#include "agent/AgentRunner.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "agent/Agent.h"
#include "agent/EngineScanner.h"
#include "agent/FixedVerdictScanner.h"
#include "engine/PolicyEngine.h"
#include "logging/LogLevel.h"

namespace quarl_agent {

namespace {

// The policy file's rules, or the built-in default policy without one.
std::unique_ptr<ContentScanner> makeEngineScanner(const std::wstring& policyFile, AgentLog& log,
                                                  std::wstring& error) {
    namespace LogLevel = quarl_util::LogLevel;
    try {
        if (policyFile.empty()) {
            auto scanner = std::make_unique<EngineScanner>(EngineScanner::loadDefault());
            log.record(LogLevel::kInfo, L"No policy file: the built-in default policy applies");
            return scanner;
        }
        auto scanner = std::make_unique<EngineScanner>(
            policyFile, [&log](bool problem, const std::wstring& message) {
                log.record(problem ? LogLevel::kWarning : LogLevel::kInfo, message);
            });
        log.record(LogLevel::kInfo, L"policy file \"" + policyFile + L"\" loaded: " +
                                        std::to_wstring(scanner->engine()->policy().rules.size()) +
                                        L" rules");
        return scanner;
    } catch (const std::exception& e) {
        error = EngineScanner::describe(e);
        return nullptr;
    }
}

}  // namespace

int AgentRunner::run(const AgentOptions& options, bool asService, HANDLE stopEvent,
                     const std::function<void()>& running) {
    Agent::Settings settings;
    settings.asService = asService;
    settings.policyFile = options.policyFile;
    settings.contentDirectory = options.contentDirectory;
    settings.decisionsFile = options.decisionsFile;
    settings.logFile = options.logFile;
    settings.installDirectory = options.installDirectory;
    settings.echo = !asService;
    settings.forwardTarget = options.forward;
    settings.forwardSpool = options.forwardSpool;
    settings.forwardSpoolBytes = AgentOptions::spoolLimitBytes(options);
    std::unique_ptr<ContentScanner> scanner;
    int32_t action = ScanDecision::kAllow;
    if (FixedVerdictScanner::actionFromName(options.verdict, action)) {
        scanner = std::make_unique<FixedVerdictScanner>(action);
    } else {
        const std::wstring policyFile = options.policyFile;
        settings.makeScanner = [policyFile](AgentLog& log, std::wstring& error) {
            return makeEngineScanner(policyFile, log, error);
        };
    }
    Agent agent(settings, std::move(scanner));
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
