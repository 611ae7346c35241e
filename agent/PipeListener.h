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
#include "agent/ConnectionQuota.h"
#include "agent/WatchedSession.h"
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
// No local process can hold every connection: a client is served only while
// the quota gives it a slot (per process, per user with a share kept for the
// other users, at most `quota.total` in all, which is also the number of pipe
// instances), and a watcher thread closes a connection that misses its
// connect deadline or goes idle. The user a connection is counted under is
// the user of its client process's token, read at accept.
//
// Threads: start and stop on the owner's thread; the factory runs on the
// accept thread; the handlers on their connection's reader thread;
// closeIfOverdue on the watcher thread.
class PipeListener {
  public:
    // Makes the handler of the connection numbered `connection` (1, 2, ...),
    // served by a client with process ID `clientProcessId`.
    using HandlerFactory =
        std::function<std::unique_ptr<WatchedSession>(size_t connection, DWORD clientProcessId)>;

    struct Limits {
        ConnectionQuota::Limits quota;
        WatchedSession::Deadlines deadlines;
        // The longest pipe message a client may send; longer ones are
        // dropped (and the connection closed) without being held.
        size_t maxFrameBytes = PipeFrameReader::kMaxFrameBytes;
        // Shared by the frames being read on every connection; null: none.
        FrameBudget* frameBudget = nullptr;
        // The user a connection is counted under; empty: the user of the
        // client process's token. Tests under Wine, where every process is
        // one user, count some connections under others.
        std::function<std::wstring(DWORD clientProcessId)> countUserForTesting;
    };

    // `path` is the full pipe path, `security` its SDDL. The registrar must
    // hold every type the clients send and outlive the listener.
    PipeListener(std::wstring path, std::wstring security,
                 const quarl_communication_dataflow::MarshallableTypeRegistrar& registrar,
                 HandlerFactory factory, AgentLog& log, Limits limits);
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;
    ~PipeListener();

    // Creates the pipe and starts accepting. Success, or PipeServer::listen's
    // status (OpenFailed: another server has the name, or the pipe cannot be
    // made with this security).
    PipeStatus start();
    // Stops accepting new clients and joins the accept and watcher threads;
    // connections go on. Idempotent.
    void stopAccepting();
    // stopAccepting, then closes every connection's pipe and joins every
    // thread. Idempotent.
    void stop();

    // Connections whose reader has not ended yet.
    size_t liveConnections() const;

  private:
    struct Entry {
        ConnectionQuota::Slot slot;               // given back last
        std::unique_ptr<WatchedSession> handler;  // outlives connection
        std::unique_ptr<IPCServerConnection> connection;
        ~Entry() { connection.reset(); }
    };

    void acceptLoop();
    // Gives the client a slot and a connection of its own, or closes it.
    void serve(std::unique_ptr<ServerPipeConnection> pipe);
    void watchLoop();
    // Takes out the entries whose reader has ended; the caller frees them
    // (which joins) outside the lock.
    std::vector<std::unique_ptr<Entry>> takeEnded();

    PipeServer server_;
    const quarl_communication_dataflow::MarshallableTypeRegistrar& registrar_;  // not owned
    HandlerFactory factory_;
    AgentLog& log_;
    const Limits limits_;
    ConnectionQuota quota_;
    std::thread acceptor_;
    std::thread watcher_;
    mutable std::mutex lock_;
    std::condition_variable stopped_;
    std::vector<std::unique_ptr<Entry>> entries_;  // guarded by lock_
    bool stopping_ = false;                        // guarded by lock_
    size_t accepted_ = 0;                          // accept thread only
};

}  // namespace quarl_agent
