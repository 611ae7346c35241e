#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "ipc/IPCMessageMarshallable.h"
#include "ipc/PipeConnection.h"
#include "marshalling/MarshallableTypeRegistrar.h"
#include "util/ScopedHandle.h"

// One open connection to an IPC server: owns the pipe connection, runs the
// listener thread that reads frames, unmarshals envelopes and dispatches
// their messages, and turns every send into envelope, frame and pipe write.
// Only IPCClient creates these.
//
// Every write has a time-out: the connect message and every send the write
// time-out given at construction, the disconnect message
// kDisconnectWriteTimeoutMs. A write that fails (time-out, stop, broken pipe)
// closes the connection as broken: the other end may hold part of a message,
// so nothing more can go over this pipe.
//
// The connection reads as broken (isConnected false, the listener told
// "disconnected" once) when the server says goodbye, when a read fails for any
// reason, when the pipe is closed under the reader (abort, a failed write), or
// when something unexpected escapes on the listener thread. Nothing escapes
// that thread: an exception out of a callback is written to the debugger
// output and reading goes on.
//
// Threads: the listener thread is the only reader of the pipe and the only
// caller of the listener. send may be called from any thread (each send is
// one pipe write of one whole frame). disconnect and destruction wait for the
// listener thread, so they must never be called from inside a callback.
class IPCConnection {
  public:
    // The callback interface. Callbacks run on the listener thread.
    class IPCListener {
      public:
        virtual ~IPCListener();
        // false when the connection is up, true when it has gone.
        virtual void connectionStatusChanged(IPCConnection* connection, bool disconnected) = 0;
        // The message stays owned by the caller and lives only during the
        // call; a listener that keeps it clones it.
        virtual void messageReceived(IPCConnection* connection,
                                     IPCMessageMarshallable* message) = 0;
        // Registers the factories of the message types the listener expects.
        virtual void registerTypes(
            quarl_communication_dataflow::MarshallableTypeRegistrar* registrar) = 0;
    };

    // The bound on writing the disconnect message: a server that no longer
    // reads must not hold up disconnect or a destructor.
    static constexpr DWORD kDisconnectWriteTimeoutMs = 1000;

    // Registers the envelope and the disconnect message and starts the
    // listener thread; open then sends the connect message. Throws
    // IPCException when the thread cannot start; on any exception the thread
    // is stopped. Neither the listener nor the registrar is owned; both must
    // outlive the connection. `writeTimeoutMs` bounds every write but the
    // disconnect message's.
    IPCConnection(std::unique_ptr<PipeConnection> pipe, IPCListener* listener,
                  quarl_communication_dataflow::MarshallableTypeRegistrar* registrar,
                  std::wstring connectionID, DWORD writeTimeoutMs);
    IPCConnection(const IPCConnection&) = delete;
    IPCConnection& operator=(const IPCConnection&) = delete;
    // Stops the listener thread and closes the pipe, without a disconnect
    // message.
    ~IPCConnection();

    // Sends the connect message. On any failure (as send, or any other
    // exception) stops the listener thread, closes the pipe and rethrows. Kept
    // apart from the constructor so that the owner can publish the connection
    // first: abort from another thread then reaches this write too.
    void open();
    // Takes ownership of the message in every case. Throws IPCException "IPC
    // client not connected", "Unable to serialize marshallable" or "Error
    // sending IPC message. [status]" (8: the server did not take the message
    // within the write time-out; the connection is then closed as broken).
    void send(std::unique_ptr<IPCMessageMarshallable> message);
    // Sends the disconnect message within kDisconnectWriteTimeoutMs (a failure
    // is written to the debugger output), stops the listener thread and closes
    // the pipe.
    void disconnect();
    bool isConnected() const;
    // Closes the pipe under every blocked call (they end with status 7) and
    // clears the connected flag. Safe from any thread; never from a callback.
    void abort() noexcept;

  private:
    static unsigned __stdcall listenerThreadMain(void* self);
    void listen() noexcept;
    void readOneMessage();
    void dispatch(IPCMessageMarshallable* message);
    // The listener's callbacks; what they throw is reported, not passed on.
    void notifyStatus(bool disconnected) noexcept;
    void deliver(IPCMessageMarshallable* message) noexcept;
    // On the listener thread: no reader any more; clears the connected flag,
    // tells the listener once and ends the loop.
    void endAsBroken() noexcept;
    void sendWithin(std::unique_ptr<IPCMessageMarshallable> message, DWORD timeoutMs);
    void stopListenerThread();
    std::wstring connectionID() const;

    std::unique_ptr<PipeConnection> pipe_;
    IPCListener* listener_;                                               // not owned
    quarl_communication_dataflow::MarshallableTypeRegistrar* registrar_;  // not owned
    mutable std::mutex idLock_;         // the listener thread replaces the ID on a connect message
    std::wstring connectionID_;         // guarded by idLock_
    const DWORD writeTimeoutMs_;        // every write but the disconnect message's
    quarl_util::ScopedHandle thread_;   // the listener thread, until it is joined
    std::atomic<bool> running_{false};  // the listener loop goes on while set
    bool toldDisconnected_ = false;     // listener thread only: "disconnected" was reported
    std::atomic<bool> connected_{
        true};  // cleared by a disconnect message, a broken pipe, disconnect
};
