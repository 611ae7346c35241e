#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "agent/AgentLog.h"
#include "agent/ContentScanner.h"
#include "agent/DecisionLog.h"
#include "agent/contentanalysis/ChromeToAgentReader.h"
#include "agent/contentanalysis/ScanWorkers.h"
#include "ipc/FrameBudget.h"
#include "ipc/PipeServer.h"

namespace quarl_agent {

// Serves the browsers' Content Analysis protocol on one pipe. A browser
// writes ChromeToAgent messages, one serialized message per pipe message
// (reassembled from its parts, up to the message cap), and reads one
// AgentToChrome per answered request. A connection carries any number of
// requests, acknowledgements and cancellations in any order.
//
// Each connection has a reader thread; its requests are judged on the
// server's scan workers (a fixed number for all connections) by the policy
// engine of the scanner in force, and each is answered on its own
// connection with its request_token, written within the write deadline: a
// client that stops reading loses its connection, and never holds a worker
// longer. A message over the cap, or bytes that do not parse, close that
// connection alone, with a log record, as do more than
// kMaxPendingPerConnection requests waiting on one connection. Every request, acknowledgement and
// cancellation is recorded in the decisions file.
//
// Threads: start and stop on the owner's thread.
class ContentAnalysisServer {
  public:
    enum class Scope { kUser, kSystem };

    static constexpr const wchar_t* kDefaultUserBase = L"path_user";
    static constexpr const wchar_t* kDefaultSystemBase = L"path_system";
    static constexpr DWORD kPipeBufferBytes = 4096;
    static constexpr size_t kDefaultMaxConnections = 64;
    static constexpr size_t kDefaultScanWorkers = 4;
    static constexpr DWORD kDefaultWriteDeadlineMs = 5000;
    // Tokens of answered requests kept for matching acknowledgements.
    static constexpr size_t kKnownTokens = 4096;
    // Requests of one connection waiting for their answers; a client that
    // sends more is closed, so that no client can make the agent hold
    // without bound what it sent.
    static constexpr size_t kMaxPendingPerConnection = 64;
    // Pasted text up to this size is judged on the connection's own thread
    // when a scan slot is free, without the hand-off to a worker.
    static constexpr size_t kInlineTextBytes = 16 * 1024;

    struct Settings {
        std::wstring pipePath;  // the full path, from pipePath()
        std::wstring security;  // the pipe's SDDL, from pipeSecurity()
        size_t maxMessageBytes = ChromeToAgentReader::kDefaultMaxMessageBytes;
        size_t maxConnections = kDefaultMaxConnections;
        size_t scanWorkers = kDefaultScanWorkers;
        DWORD writeDeadlineMs = kDefaultWriteDeadlineMs;
        // Shared with the agent's other pipes: what the messages being read
        // on every connection may hold together beyond a small allowance
        // each (null: no budget, each connection only its cap).
        FrameBudget* frameBudget = nullptr;
    };

    // User-specific: "\\.\pipe\BASE.SID" with the SID of the user this
    // process runs as (the browser computes the same from its own token).
    // System-wide: "\\.\pipe\ProtectedPrefix\Administrators\BASE". Empty when
    // the user's SID cannot be read.
    static std::wstring pipePath(Scope scope, const std::wstring& base);
    // Owner and Administrators full control (and SYSTEM, which a service is);
    // read and write, without creating instances, to interactive users for
    // the user-specific pipe and to authenticated users for the system one.
    static std::wstring pipeSecurity(Scope scope);

    // The scanner and the logs are not owned and must outlive the server.
    ContentAnalysisServer(Settings settings, ContentScanner& scanner, DecisionLog& decisions,
                          AgentLog& log);
    ContentAnalysisServer(const ContentAnalysisServer&) = delete;
    ContentAnalysisServer& operator=(const ContentAnalysisServer&) = delete;
    ~ContentAnalysisServer();

    // False with `error` when the pipe cannot be created (another agent has
    // the name, or this account may not create it).
    bool start(std::wstring& error);
    // Stops accepting, stops the scans in progress (recorded as cancelled;
    // requests still queued are dropped unanswered), closes every
    // connection and joins every thread. Idempotent.
    void stop();

    size_t liveConnections() const;

  private:
    struct Connection;
    struct Pending;

    void acceptLoop();
    void joinEnded();
    void serve(const std::shared_ptr<Connection>& connection);
    // False when the connection is to be closed.
    bool dispatch(const std::shared_ptr<Connection>& connection,
                  content_analysis::sdk::ChromeToAgent& message, ChromeToAgentReader::Kind kind);
    // False when the connection is to be closed (too many requests waiting).
    bool onRequest(const std::shared_ptr<Connection>& connection,
                   content_analysis::sdk::ContentAnalysisRequest request);
    void runRequest(const std::shared_ptr<Connection>& connection,
                    const std::shared_ptr<Pending>& pending);
    void onAck(const Connection& connection,
               const content_analysis::sdk::ContentAnalysisAcknowledgement& ack);
    void onCancel(const content_analysis::sdk::ContentAnalysisCancelRequests& cancel);
    void record(const Connection& connection, const std::string& line, int32_t action);
    void rememberToken(const std::string& token);
    bool knownToken(const std::string& token);
    void finishPending(Connection& connection, const std::shared_ptr<Pending>& pending);

    Settings settings_;
    ContentScanner& scanner_;
    DecisionLog& decisions_;
    AgentLog& log_;
    PipeServer server_;
    ScanWorkers workers_;
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};

    // An SRW lock: taken by every request, it reaches no kernel object while
    // uncontended and stays cheap under contention (no wineserver request
    // under Wine), unlike a winpthreads mutex.
    mutable SRWLOCK lock_ = SRWLOCK_INIT;
    std::vector<std::shared_ptr<Connection>> connections_;  // guarded by lock_
    std::vector<std::shared_ptr<Pending>> pending_;         // guarded by lock_
    std::unordered_set<std::string> known_;                 // guarded by lock_
    std::deque<std::string> knownOrder_;                    // guarded by lock_
    size_t accepted_ = 0;                                   // accept thread only
};

}  // namespace quarl_agent
