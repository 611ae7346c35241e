#include "agent/AgentRunner.h"

#include <cstdio>
#include <exception>
#include <memory>

#include "agent/Agent.h"
#include "agent/EngineScanner.h"
#include "agent/FixedVerdictScanner.h"
#include "engine/PolicyEngine.h"
#include "logging/LogLevel.h"
#include "util/ExitCode.h"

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

// The exit code of a start that failed: the pipes' failure (the connector's,
// the log's or the Content Analysis pipe) is the one of a resource the agent
// cannot use (another agent serves them); every other
// step that can fail reads or writes a file or folder the command line named.
int startFailureCode(const std::wstring& error) {
    const bool pipe =
        error.rfind(L"the pipe ", 0) == 0 || error.rfind(L"the Content Analysis pipe ", 0) == 0;
    return pipe ? quarl_util::kExitUnavailable : quarl_util::kExitBadInput;
}

// The Content Analysis pipe as the options choose it: user in the
// foreground and system as a service unless told, with the browsers'
// default base names.
void contentAnalysisSettings(const AgentOptions& options, bool asService,
                             Agent::Settings& settings) {
    using Scope = ContentAnalysisServer::Scope;
    const std::wstring& choice = options.contentAnalysis.empty()
                                     ? std::wstring(asService ? L"system" : L"user")
                                     : options.contentAnalysis;
    if (choice == L"off") {
        return;
    }
    const Scope scope = choice == L"system" ? Scope::kSystem : Scope::kUser;
    const std::wstring base = !options.caPipe.empty() ? options.caPipe
                              : scope == Scope::kSystem
                                  ? std::wstring(ContentAnalysisServer::kDefaultSystemBase)
                                  : std::wstring(ContentAnalysisServer::kDefaultUserBase);
    settings.contentAnalysisScope = scope;
    settings.contentAnalysis.pipePath = ContentAnalysisServer::pipePath(scope, base);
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
    settings.keepContentDirectory = options.keepContentDirectory;
    settings.echo = !asService;
    contentAnalysisSettings(options, asService, settings);
    settings.forwardTarget = options.forward;
    settings.forwardSpool = options.forwardSpool;
    settings.forwardPin = options.forwardPin;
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
        // Said once: the log file gets the record, the console one line.
        agent.log().setEcho(false);
        agent.log().record(quarl_util::LogLevel::kSevere, L"Agent not started: " + error);
        if (!asService) {
            std::fwprintf(stderr, L"dlp-agent: not started: %ls\n", error.c_str());
        }
        return startFailureCode(error);
    }
    if (!options.keepContentDirectory.empty()) {
        agent.log().record(quarl_util::LogLevel::kWarning,
                           L"--keep-content: a masked copy of every content file and its key "
                           L"go to \"" +
                               options.keepContentDirectory + L"\"; they hold the users' requests");
    }
    if (running) {
        running();
    }
    WaitForSingleObject(stopEvent, INFINITE);
    agent.stop();
    return 0;
}

}  // namespace quarl_agent
