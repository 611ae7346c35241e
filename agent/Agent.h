#pragma once

#include <functional>
#include <memory>
#include <string>

#include "agent/AgentLog.h"
#include "agent/ConnectorServer.h"
#include "agent/ContentScanner.h"
#include "agent/DecisionLog.h"
#include "agent/LogServer.h"
#include "agent/PolicyLevels.h"
#include "agent/contentanalysis/ContentAnalysisServer.h"
#include "agent/forward/SyslogForwarder.h"

namespace quarl_agent {

// The whole agent: its log, decisions file and policy levels, the browser
// connector and the log server, started and stopped together. What decides
// about a request is the scanner it is given.
//
// Threads: start and stop on the owner's thread (the service's or main's).
class Agent {
  public:
    static constexpr const wchar_t* kConnectorPipe = L"\\\\.\\pipe\\DLPFFConnectorPipe_1";
    static constexpr const wchar_t* kLogPipe = L"\\\\.\\pipe\\IPCLogServer";

    struct Settings {
        std::wstring connectorPipe = kConnectorPipe;
        std::wstring logPipe = kLogPipe;
        bool asService = false;         // the pipes' owner: LocalSystem, else Administrators
        std::wstring policyFile;        // empty: none
        std::wstring contentDirectory;  // empty: defaultContentDirectory()
        std::wstring decisionsFile;     // empty: none
        std::wstring logFile;           // empty: none
        std::wstring installDirectory;  // empty: defaultInstallDirectory()
        bool echo = false;              // log lines also to the standard error stream
        // Not empty: --keep-content's folder for masked copies (see KeptContent).
        std::wstring keepContentDirectory;
        // Decisions forwarded to a syslog collector ("tcp://HOST:PORT"); empty:
        // none. Needs decisionsFile. The spool: empty is decisionsFile + ".spool".
        std::wstring forwardTarget;
        std::wstring forwardPin;  // tls://: the collector certificate's SHA-256
        std::wstring forwardSpool;
        uint64_t forwardSpoolBytes = DiskSpool::kDefaultLimitBytes;
        // Sessions one browser connection may keep open; beyond it is closed.
        size_t maxOpenSessions = ConnectorServer::kDefaultMaxOpenSessions;
        // Browser connections served at once; more find the pipe busy.
        DWORD maxConnections = PipeListener::kDefaultMaxConnections;
        DWORD connectDeadlineMs = ConnectorServer::kDefaultConnectDeadlineMs;
        // The browsers' Content Analysis pipe; an empty pipePath serves none.
        // An empty security is the pipe's default for contentAnalysisScope.
        ContentAnalysisServer::Settings contentAnalysis;
        ContentAnalysisServer::Scope contentAnalysisScope = ContentAnalysisServer::Scope::kUser;
        // How often the content directory is checked and made again if deleted.
        DWORD contentCheckPeriodMs = ContentDirectoryKeeper::kDefaultCheckPeriodMs;
        // Makes the scanner at start, once the log is open and the policy's
        // levels are read, when the agent was given none; null with `error`
        // when it cannot (the agent does not start then).
        std::function<std::unique_ptr<ContentScanner>(AgentLog& log, std::wstring& error)>
            makeScanner;
    };

    // "DLPContent" under the temporary folder.
    static std::wstring defaultContentDirectory();
    // The folder of the running executable.
    static std::wstring defaultInstallDirectory();

    // `scanner` null: settings.makeScanner makes it at start.
    Agent(Settings settings, std::unique_ptr<ContentScanner> scanner);
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;
    ~Agent();

    // Opens the files, checks the policy and the content directory (created
    // when missing) and starts the servers (the Content Analysis one when
    // its pipe is set). False with `error` when any of
    // it fails; nothing is left running then.
    bool start(std::wstring& error);
    // Stops the connector (scans in progress end, their files deleted) and
    // then the log server; joins every thread. Idempotent.
    void stop();

    AgentLog& log() { return log_; }
    const Settings& settings() const { return settings_; }
    size_t liveConnectorConnections() const;

  private:
    bool startContentAnalysis(std::wstring& error);

    Settings settings_;
    std::unique_ptr<ContentScanner> scanner_;
    AgentLog log_;
    DecisionLog decisions_;
    PolicyLevels levels_;
    bool startForwarding(std::wstring& error);

    std::unique_ptr<SyslogForwarder> forwarder_;  // before the connector, after it at stop
    std::unique_ptr<ConnectorServer> connector_;
    std::unique_ptr<LogServer> logServer_;
    std::unique_ptr<ContentAnalysisServer> contentAnalysis_;
};

}  // namespace quarl_agent
