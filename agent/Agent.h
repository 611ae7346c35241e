#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/AgentLog.h"
#include "agent/ConnectorServer.h"
#include "agent/ContentScanner.h"
#include "agent/DecisionLog.h"
#include "agent/FreeSpaceWatch.h"
#include "agent/LogServer.h"
#include "agent/PolicyLevels.h"
#include "agent/contentanalysis/ContentAnalysisServer.h"
#include "agent/forward/SyslogForwarder.h"

namespace quarl_agent {

// Every connection of both pipes has a reader thread, whose stack reserves
// the executable's default of 2 MiB of address space. Together they may take
// half of a 32-bit process's 2 GiB; the engine, the heap and the frames
// being read have the rest.
constexpr size_t kSessionThreadStackBytes = 2 * 1024 * 1024;
constexpr size_t kSessionThreadsAddressBudgetBytes = size_t{1} << 30;
// What the frames being read on both pipes may hold together beyond 64 KiB
// each (a frame is also held once decoded and with its buffer's slack): so a
// user's connections sending their largest frames at once stay within the
// other half.
constexpr size_t kFrameBudgetBytes = 256 * 1024 * 1024;
static_assert((ConnectorServer::kDefaultMaxConnections + LogServer::kDefaultMaxConnections) *
                      kSessionThreadStackBytes <=
                  kSessionThreadsAddressBudgetBytes,
              "the pipes' connection limits do not fit the 32-bit address space");

// The whole agent: its log, decisions file and policy levels, the browser
// connector and the log server, started and stopped together. What decides
// about a request is the scanner it is given.
//
// Threads: start and stop on the owner's thread (the service's or main's).
class Agent {
  public:
    static constexpr const wchar_t* kConnectorPipe = L"\\\\.\\pipe\\DLPFFConnectorPipe_1";
    static constexpr const wchar_t* kLogPipe = L"\\\\.\\pipe\\IPCLogServer";

    static constexpr uint64_t kDefaultContentFreeSpaceBytes = 256ull * 1024 * 1024;
    static constexpr uint64_t kDefaultLogFreeSpaceBytes = 512ull * 1024 * 1024;
    static constexpr DWORD kDefaultFreeSpaceCheckMs = 30000;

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
        // How many clients each pipe serves and how long they may stay silent.
        PipeListener::Limits connectorLimits = ConnectorServer::defaultLimits();
        PipeListener::Limits logLimits = LogServer::defaultLimits();
        DWORD stopScanWaitMs = ConnectorServer::kStopScanWaitMs;
        uint64_t logRotateBytes = AgentLog::kDefaultRotateBytes;
        // Free space watched on the content folder's volume and on the log's;
        // the log's threshold is the higher, so that where they share a
        // volume its record comes before the content folder runs out.
        uint64_t contentFreeSpaceBytes = kDefaultContentFreeSpaceBytes;
        uint64_t logFreeSpaceBytes = kDefaultLogFreeSpaceBytes;
        DWORD freeSpaceCheckMs = kDefaultFreeSpaceCheckMs;
        // See ConnectorServer::Settings.
        decltype(ConnectorServer::Settings::identifyClientForTesting) identifyClientForTesting;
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
    // Checks the watched volumes every freeSpaceCheckMs until stop.
    void watchFreeSpace();
    void stopWatchingFreeSpace();

    Settings settings_;
    std::unique_ptr<ContentScanner> scanner_;
    AgentLog log_;
    DecisionLog decisions_;
    PolicyLevels levels_;
    bool startForwarding(std::wstring& error);

    FrameBudget frameBudget_{kFrameBudgetBytes};
    std::unique_ptr<SyslogForwarder> forwarder_;  // before the connector, after it at stop
    std::unique_ptr<ConnectorServer> connector_;
    std::unique_ptr<LogServer> logServer_;
    std::unique_ptr<ContentAnalysisServer> contentAnalysis_;
    std::vector<std::unique_ptr<FreeSpaceWatch>> freeSpace_;
    std::thread freeSpaceWatcher_;
    std::mutex freeSpaceLock_;
    std::condition_variable freeSpaceWake_;
    bool freeSpaceStop_ = false;  // guarded by freeSpaceLock_
};

}  // namespace quarl_agent
