#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "agent/AgentLog.h"
#include "agent/ConnectorSession.h"
#include "agent/ContentDirectoryKeeper.h"
#include "agent/ContentScanner.h"
#include "agent/DecisionLog.h"
#include "agent/PipeListener.h"
#include "marshalling/MarshallableTypeRegistrar.h"

namespace quarl_agent {

// The browser connector: serves the connector pipe to many browser clients at
// once, each on a ConnectorSession of its own.
//
// Threads: start and stop on the owner's thread.
class ConnectorServer {
  public:
    struct Settings {
        std::wstring pipePath;          // "\\.\pipe\DLPFFConnectorPipe_1" in production
        std::wstring security;          // the pipe's SDDL
        std::wstring contentDirectory;  // must exist
        std::wstring installDirectory;
        std::wstring keepContentDirectory;                 // not empty: --keep-content's folder
        size_t maxOpenSessions = kDefaultMaxOpenSessions;  // per connection
        DWORD maxConnections = PipeListener::kDefaultMaxConnections;
        // A client that has not sent its connect message this long after it
        // connected is closed, so silent clients cannot hold connections.
        DWORD connectDeadlineMs = kDefaultConnectDeadlineMs;
        // How often the content directory is checked, and made again if it
        // was deleted (ContentDirectoryKeeper).
        DWORD contentCheckPeriodMs = ContentDirectoryKeeper::kDefaultCheckPeriodMs;
    };
    static constexpr DWORD kDefaultConnectDeadlineMs = 10000;
    static constexpr size_t kDefaultMaxOpenSessions = 4096;

    // The scanner and the logs are not owned and must outlive the server.
    ConnectorServer(Settings settings, ContentScanner& scanner, DecisionLog& decisions,
                    AgentLog& log);
    ConnectorServer(const ConnectorServer&) = delete;
    ConnectorServer& operator=(const ConnectorServer&) = delete;
    ~ConnectorServer();

    // False (with `error`) when the content directory cannot be opened or the
    // pipe cannot be created.
    bool start(std::wstring& error);
    // Stops accepting, ends every read of a content file, lets the requests
    // in progress answer (up to kStopScanWaitMs; their files are deleted),
    // then closes every connection and joins every thread. Idempotent.
    void stop();

    static constexpr DWORD kStopScanWaitMs = 5000;

    size_t liveConnections() const;

  private:
    // Closes the connections that stay silent past the connect deadline, and
    // keeps the content directory in being, until stop.
    void watchSilentClients();

    Settings settings_;
    ConnectorContext context_;
    ContentDirectoryKeeper contentKeeper_;  // used by the watcher thread only
    quarl_communication_dataflow::MarshallableTypeRegistrar registrar_;
    std::unique_ptr<PipeListener> listener_;
    std::thread watcher_;
    std::mutex watcherLock_;
    std::condition_variable watcherWake_;
    bool watcherStop_ = false;  // guarded by watcherLock_
};

}  // namespace quarl_agent
