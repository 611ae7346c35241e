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

    // Registers the envelope and the disconnect message, starts the listener
    // thread and sends the connect message. Throws IPCException; on failure
    // the thread is stopped. Neither the listener nor the registrar is owned;
    // both must outlive the connection.
    IPCConnection(std::unique_ptr<PipeConnection> pipe, IPCListener* listener,
                  quarl_communication_dataflow::MarshallableTypeRegistrar* registrar,
                  std::wstring connectionID);
    IPCConnection(const IPCConnection&) = delete;
    IPCConnection& operator=(const IPCConnection&) = delete;
    // Stops the listener thread and closes the pipe, without a disconnect
    // message.
    ~IPCConnection();

    // Takes ownership of the message in every case. Throws IPCException "IPC
    // client not connected", "Unable to serialize marshallable" or "Error
    // sending IPC message. [status]".
    void send(std::unique_ptr<IPCMessageMarshallable> message);
    // Sends the disconnect message (a failure is written to the debugger
    // output), stops the listener thread and closes the pipe.
    void disconnect();
    bool isConnected() const;
    // Closes the pipe under every blocked call (they end with status 7) and
    // clears the connected flag. Safe from any thread; never from a callback.
    void abort() noexcept;

  private:
    static unsigned __stdcall listenerThreadMain(void* self);
    void listen();
    void readOneMessage();
    void dispatch(IPCMessageMarshallable* message);
    void stopListenerThread();
    std::wstring connectionID() const;

    std::unique_ptr<PipeConnection> pipe_;
    IPCListener* listener_;                                               // not owned
    quarl_communication_dataflow::MarshallableTypeRegistrar* registrar_;  // not owned
    mutable std::mutex idLock_;         // the listener thread replaces the ID on a connect message
    std::wstring connectionID_;         // guarded by idLock_
    quarl_util::ScopedHandle thread_;   // the listener thread, until it is joined
    std::atomic<bool> running_{false};  // the listener loop goes on while set
    std::atomic<bool> connected_{
        true};  // cleared by a disconnect message, a broken pipe, disconnect
};
