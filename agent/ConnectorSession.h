#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/AgentLog.h"
#include "agent/ContentScanner.h"
#include "agent/DecisionLog.h"
#include "agent/WatchedSession.h"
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
    // Set when the agent begins to stop: requests that come later are not
    // scanned; their connections are closed unanswered.
    std::atomic<bool> stopping{false};
    // Set when the stop deadline has passed: every read of a content file
    // ends, and a scan that ends so is not answered either. A stopping agent
    // never answers "block" for its own stop: the client fails open, as it
    // does when the agent is gone.
    std::atomic<bool> abortScans{false};
    std::atomic<uint64_t> nextSession{0};
    std::wstring sessionPrefix;  // random per agent run, so IDs differ across restarts
    // Reads who the client is; the connection's own token in production
    // (IPCServerConnection::clientToken). Tests under Wine, where every
    // process is the same user, give other users to some connections.
    std::function<bool(IPCServerConnection& connection, ServerPipeConnection::ClientToken& token)>
        identify;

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
// close-session (no answer), and a disconnect message at the end. The client's
// user is read from its token once, at the connect message; a content file is
// read only when its owner is that user, and deleted only after it was
// scanned for this connection. A request in a session this connection did not
// open is answered without touching its file; a file of another user is
// answered like a missing one. A client
// that keeps more than the context's maxOpenSessions open is closed. A message
// out of that order, of a type the connector does not take, or one that does
// not decode closes this connection with a log record; others go on.
//
// Threads: every callback on the connection's reader thread.
class ConnectorSession : public WatchedSession {
  public:
    static constexpr size_t kKeyBytes = 16;

    ConnectorSession(ConnectorContext& context, size_t number, DWORD clientProcessId);

    void messageReceived(IPCServerConnection& connection,
                         std::unique_ptr<IPCMessageMarshallable> message) override;
    void frameDropped(IPCServerConnection& connection) override;
    void envelopeUndecodable(IPCServerConnection& connection) override;
    void readerEnded(IPCServerConnection& connection, PipeStatus status) override;

  private:
    void onConnect(IPCServerConnection& connection);
    void onOpenSession(IPCServerConnection& connection, const IPCMessageMarshallable& message);
    void onCloseSession(const IPCMessageMarshallable& message);
    void onBrowserRequest(IPCServerConnection& connection,
                          const DLPBrowserRequestMarshallable& request);
    ScanDecision decide(const DLPBrowserRequestMarshallable& request, bool knownSession);
    // Opens, scans and deletes the request's content file.
    ScanDecision scanContent(const DLPBrowserRequestMarshallable& request,
                             BrowserScanRequest& scan);
    // The request's URL for a decision line that no scanner decision
    // records: as the scanner lets a record show it; "[redacted]" when that fails.
    std::wstring recordedUrl(const std::wstring& url);
    // With --keep-content: a masked copy of the checked file and its key.
    void keepCopy(ContentFile& file, const std::wstring& path);
    // True when `status` says the message went; a write the client did not
    // take in time closes the connection with a record naming `what`.
    bool delivered(IPCServerConnection& connection, PipeStatus status, const std::wstring& what);
    // Closes the connection without an answer to request `requestID`: the
    // agent is stopping.
    void closeUnanswered(IPCServerConnection& connection, int32_t requestID);
    // Logs `what` and closes the connection.
    void violation(IPCServerConnection& connection, const std::wstring& what);
    void closeFor(IPCServerConnection& connection, const std::wstring& what) override;
    std::wstring who() const;

    ConnectorContext& context_;
    const size_t number_;
    const DWORD clientProcessId_;
    std::atomic<bool> connected_{false};  // the connect message has come
    std::atomic<bool> closed_{false};     // closed by the agent: later messages are ignored
    std::vector<std::wstring> owners_;    // SIDs whose content files this client may name
    std::vector<uint8_t> key_;
    std::wstring keyText_;
    std::set<std::wstring> sessions_;  // opened on this connection and not closed
};

}  // namespace quarl_agent
