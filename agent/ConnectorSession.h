#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/AgentLog.h"
#include "agent/ContentScanner.h"
#include "agent/DecisionLog.h"
#include "ipc/IPCServerConnection.h"

class DLPBrowserRequestMarshallable;

namespace quarl_agent {

class ContentFile;

// What every connection of the connector shares: the configuration it hands
// out, the scanner, the logs, the session numbering and the stop flag.
// Thread-safe: only read after start, apart from the atomics.
struct ConnectorContext {
    std::wstring contentDirectory;           // as sent to the clients
    std::wstring contentDirectoryFinalPath;  // what content files must resolve into
    std::wstring keepContentDirectory;       // not empty: --keep-content's folder
    std::wstring installDirectory;
    size_t maxOpenSessions = 4096;      // per connection
    ContentScanner* scanner = nullptr;  // not owned
    DecisionLog* decisions = nullptr;   // not owned
    AgentLog* log = nullptr;            // not owned
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> nextSession{0};
    std::wstring sessionPrefix;  // random per agent run, so IDs differ across restarts

    // Browser requests being answered, so a stopping agent can let them finish.
    std::mutex scansLock;
    std::condition_variable scansChanged;
    size_t scansInFlight = 0;  // guarded by scansLock
};

// One browser client's connection to the connector, as its reader sees it.
// The order is fixed: the IPC connect message first, answered with the
// client configuration (a fresh random 16-byte key for this connection and
// the content directory) and the browser configuration (the install
// directory); then open-session (answered with a new session ID), browser
// requests (each answered with one response carrying its requestID) and
// close-session (no answer), and a disconnect message at the end. A client
// that keeps more than the context's maxOpenSessions open is closed. A message
// out of that order, of a type the connector does not take, or one that does
// not decode closes this connection with a log record; others go on.
//
// Threads: every callback on the connection's reader thread.
class ConnectorSession : public IPCServerConnection::Handler {
  public:
    static constexpr size_t kKeyBytes = 16;

    ConnectorSession(ConnectorContext& context, size_t number, DWORD clientProcessId);

    void messageReceived(IPCServerConnection& connection,
                         std::unique_ptr<IPCMessageMarshallable> message) override;
    void frameDropped(IPCServerConnection& connection) override;
    void envelopeUndecodable(IPCServerConnection& connection) override;
    void readerEnded(IPCServerConnection& connection, PipeStatus status) override;

    // From any thread: closes the connection (with a log record) when its
    // connect message has not come within `deadlineMs` of its start. True
    // when it closed it.
    bool closeIfSilent(IPCServerConnection& connection, uint64_t nowMs, uint64_t deadlineMs);

  private:
    void onConnect(IPCServerConnection& connection);
    void onOpenSession(IPCServerConnection& connection, const IPCMessageMarshallable& message);
    void onCloseSession(const IPCMessageMarshallable& message);
    void onBrowserRequest(IPCServerConnection& connection,
                          const DLPBrowserRequestMarshallable& request);
    ScanDecision decide(const DLPBrowserRequestMarshallable& request, bool knownSession);
    // The request's URL for a decision line that no scanner decision
    // records: as the scanner lets a record show it; "[redacted]" when that fails.
    std::wstring recordedUrl(const std::wstring& url);
    // With --keep-content: a masked copy of the checked file and its key.
    void keepCopy(ContentFile& file, const std::wstring& path);
    // Logs `what` and closes the connection.
    void violation(IPCServerConnection& connection, const std::wstring& what);
    std::wstring who() const;

    ConnectorContext& context_;
    const size_t number_;
    const DWORD clientProcessId_;
    const uint64_t startMs_;              // GetTickCount64 when the client was accepted
    std::atomic<bool> connected_{false};  // the connect message has come
    std::atomic<bool> closed_{false};     // closed by the agent: later messages are ignored
    std::vector<uint8_t> key_;
    std::wstring keyText_;
    std::set<std::wstring> sessions_;  // opened on this connection and not closed
};

}  // namespace quarl_agent
