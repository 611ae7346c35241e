#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/AgentLog.h"
#include "ipc/IPCServerConnection.h"
#include "ipc/PipeServer.h"
#include "marshalling/MarshallableTypeRegistrar.h"

namespace quarl_agent {

// Serves one pipe name to many clients at once: an accept thread hands each
// accepted client to an IPCServerConnection of its own (one reader thread per
// client, so a slow client delays only itself), with a handler made for that
// connection. Connections whose reader has ended are joined and freed at the
// next accept and at stop.
//
// Threads: start and stop on the owner's thread; the factory runs on the
// accept thread; the handlers on their connection's reader thread.
class PipeListener {
  public:
    // Makes the handler of the connection numbered `connection` (1, 2, ...),
    // served by a client with process ID `clientProcessId`.
    using HandlerFactory = std::function<std::unique_ptr<IPCServerConnection::Handler>(
        size_t connection, DWORD clientProcessId)>;

    static constexpr DWORD kDefaultMaxConnections = 512;

    // `path` is the full pipe path, `security` its SDDL. The registrar must
    // hold every type the clients send and outlive the listener. At most
    // `maxConnections` clients are connected at once (each has a thread);
    // further clients find the pipe busy until one goes.
    PipeListener(std::wstring path, std::wstring security,
                 const quarl_communication_dataflow::MarshallableTypeRegistrar& registrar,
                 HandlerFactory factory, AgentLog& log,
                 DWORD maxConnections = kDefaultMaxConnections);
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;
    ~PipeListener();

    // Creates the pipe and starts accepting. Success, or PipeServer::listen's
    // status (OpenFailed: another server has the name, or the pipe cannot be
    // made with this security).
    PipeStatus start();
    // Stops accepting new clients and joins the accept thread; connections
    // go on. Idempotent.
    void stopAccepting();
    // stopAccepting, then closes every connection's pipe and joins every
    // thread. Idempotent.
    void stop();

    // Connections whose reader has not ended yet.
    size_t liveConnections() const;
    // Calls `visit` for every connection whose reader has not ended, under
    // the listener's lock: it must not block (closing a connection is fine).
    void forEachLive(const std::function<void(IPCServerConnection::Handler& handler,
                                              IPCServerConnection& connection)>& visit) const;

  private:
    struct Entry {
        std::unique_ptr<IPCServerConnection::Handler> handler;  // outlives connection
        std::unique_ptr<IPCServerConnection> connection;
        ~Entry() { connection.reset(); }
    };

    void acceptLoop();
    // Takes out the entries whose reader has ended; the caller frees them
    // (which joins) outside the lock.
    std::vector<std::unique_ptr<Entry>> takeEnded();

    PipeServer server_;
    const quarl_communication_dataflow::MarshallableTypeRegistrar& registrar_;  // not owned
    HandlerFactory factory_;
    AgentLog& log_;
    std::thread acceptor_;
    mutable std::mutex lock_;
    std::condition_variable stopped_;
    std::vector<std::unique_ptr<Entry>> entries_;  // guarded by lock_
    bool stopping_ = false;                        // guarded by lock_
    size_t accepted_ = 0;                          // accept thread only
};

}  // namespace quarl_agent
