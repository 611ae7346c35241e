#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "ipc/IPCServerConnection.h"

namespace quarl_agent {

// A connection's handler whose client keeps to two deadlines, so that a
// client cannot hold a connection (and its thread) by saying nothing: its
// first message must come within the connect deadline of its accept, and
// after that some message at least once per idle time-out, unless a request
// of it is being answered. The listener's watcher thread asks every live
// session with closeIfOverdue.
//
// Threads: closeIfOverdue on the watcher thread; the note functions on the
// connection's reader thread.
class WatchedSession : public IPCServerConnection::Handler {
  public:
    struct Deadlines {
        DWORD connectMs = 0;  // from accept to the first message
        DWORD idleMs = 0;     // between messages after that
        // For the client to take each answer (IPCServerConnection's write
        // time-out); a client that does not is closed.
        DWORD writeMs = IPCServerConnection::kDefaultWriteTimeoutMs;
    };

    WatchedSession();

    // Closes the connection through closeFor when a deadline has passed at
    // `nowMs` (GetTickCount64). True when it closed it.
    bool closeIfOverdue(IPCServerConnection& connection, uint64_t nowMs,
                        const Deadlines& deadlines);

  protected:
    // A message has come; the first one ends the connect deadline.
    void noteMessage();
    // While one lives (a request being answered) the idle time-out does not run.
    class Busy {
      public:
        explicit Busy(WatchedSession& session) : session_(session) { session_.noteBusy(true); }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;
        ~Busy() { session_.noteBusy(false); }

      private:
        WatchedSession& session_;
    };
    // Logs `what` and closes the connection, as the session does for every
    // fault of its client. From any thread.
    virtual void closeFor(IPCServerConnection& connection, const std::wstring& what) = 0;

  private:
    void noteBusy(bool busy);

    std::atomic<uint64_t> lastMs_;  // GetTickCount64 at accept, then at each message
    std::atomic<bool> spoken_{false};
    std::atomic<bool> busy_{false};
};

}  // namespace quarl_agent
