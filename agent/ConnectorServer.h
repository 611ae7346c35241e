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
        PipeListener::Limits limits = defaultLimits();
        // How long stop lets the scans in flight finish.
        DWORD stopScanWaitMs = kStopScanWaitMs;
        // Reads the client's user; empty: from the connection's token.
        decltype(ConnectorContext::identify) identifyClientForTesting;
        // How often the content directory is checked, and made again if it
        // was deleted (ContentDirectoryKeeper).
        DWORD contentCheckPeriodMs = ContentDirectoryKeeper::kDefaultCheckPeriodMs;
    };
    static constexpr size_t kDefaultMaxOpenSessions = 4096;
    static constexpr DWORD kStopScanWaitMs = 5000;
    // Browser connections served at once; more find the pipe busy.
    static constexpr size_t kDefaultMaxConnections = 384;
    // Of those, kept for the other users: one user holds at most the rest.
    static constexpr size_t kDefaultReservedForOtherUsers = 64;
    // A browser process borrows one connection per request in flight.
    static constexpr size_t kDefaultMaxConnectionsPerProcess = 64;
    // A client that has not sent its connect message this long after it
    // connected is closed, so silent clients cannot hold connections.
    static constexpr DWORD kDefaultConnectDeadlineMs = 10000;
    // A connected client that sends nothing for this long is closed; the
    // browser's idle clients reconnect when they are next used.
    static constexpr DWORD kDefaultIdleTimeoutMs = 10 * 60 * 1000;
    static PipeListener::Limits defaultLimits() {
        return {{kDefaultMaxConnections, kDefaultReservedForOtherUsers,
                 kDefaultMaxConnectionsPerProcess},
                {kDefaultConnectDeadlineMs, kDefaultIdleTimeoutMs},
                PipeFrameReader::kMaxFrameBytes,
                nullptr,
                {}};
    }

    // The scanner and the logs are not owned and must outlive the server.
    ConnectorServer(Settings settings, ContentScanner& scanner, DecisionLog& decisions,
                    AgentLog& log);
    ConnectorServer(const ConnectorServer&) = delete;
    ConnectorServer& operator=(const ConnectorServer&) = delete;
    ~ConnectorServer();

    // False (with `error`) when the content directory cannot be opened or the
    // pipe cannot be created.
    bool start(std::wstring& error);
    // Stops accepting, lets the requests in progress finish and answer (up
    // to stopScanWaitMs; their files are deleted), then ends every read of a
    // content file, closes every connection (a request still being scanned
    // gets no answer, so its client fails open; it is never blocked for the
    // stop) and joins every thread. Requests that come during the stop are
    // not answered either. Idempotent.
    void stop();

    size_t liveConnections() const;

  private:
    // Keeps the content directory in being (ContentDirectoryKeeper) until
    // stop.
    void keepContentDirectory();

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
