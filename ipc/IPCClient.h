#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "ipc/IPCConnection.h"
#include "ipc/IPCListenerHost.h"
#include "ipc/IPCMessageMarshallable.h"
#include "marshalling/MarshallableTypeRegistrar.h"

// What the rest of the system uses to talk to a local IPC server: connects
// to a named pipe, keeps a list of listeners (see IPCListenerHost for who owns
// them), sends messages and delivers incoming ones to the listeners on the
// connection's listener thread.
//
// Threads: connect, disconnect and destruction must not overlap with send;
// the owner serialises them. None of them may be called from a callback.
class IPCClient : public IPCListenerHost {
  public:
    // How long connect waits for a free instance of the server's pipe.
    static constexpr unsigned long kPipeWaitTimeoutMs = 1000;
    // The default bound on writing the connect message and every send: how
    // long a server may leave a message untaken before the write fails. (The
    // disconnect message has its own short bound,
    // IPCConnection::kDisconnectWriteTimeoutMs.)
    static constexpr unsigned long kWriteTimeoutMs = 150000;

    // `clientID` is sent as the connection ID of the connect and disconnect
    // messages; `writeTimeoutMs` bounds the connect message and every send.
    explicit IPCClient(std::wstring clientID, unsigned long writeTimeoutMs = kWriteTimeoutMs);
    ~IPCClient() override;

    // Connects to "\\.\pipe\" + pipeName, dropping any previous connection
    // without a disconnect message. Before anything is sent, the pipe's owner
    // must be trusted (TrustedPipeOwner). Throws IPCException "Error connecting
    // to IPC server: NAME [status]", "Error connecting to IPC server: NAME:
    // REASON" for an untrusted owner (the pipe is closed, nothing was sent),
    // "IPC client stopped", or the send's text when the connect message cannot
    // be written ("... [8]": not taken within the write time-out; "... [7]":
    // aborted), and leaves the client without connection.
    void connect(const std::wstring& pipeName);
    // Throws IPCException "IPC client not connected" without a connection.
    void disconnect();
    // Drops the connection, if any, without a disconnect message, as connect
    // does first; on return its listener thread has ended, so none of its
    // callbacks is still to come. Same threads as connect.
    void drop();
    bool isConnected() const;
    // Takes ownership of the message in every case.
    void send(std::unique_ptr<IPCMessageMarshallable> message);

    // Ends every call of the current connection that is blocked in the pipe
    // (a send into a pipe the server no longer reads, the disconnect message
    // behind it) by closing the pipe under it, and makes every later connect
    // fail with IPCException "IPC client stopped". Safe from any thread, also
    // while another thread is inside connect, send or disconnect; never from a
    // callback. The owner still disconnects or destroys the client afterwards.
    void abort() noexcept;

    // Refused with IPCException while connected.
    void addListener(IPCConnection::IPCListener* listener) override;
    void removeListener(IPCConnection::IPCListener* listener) override;

    const std::wstring& clientID() const { return clientID_; }
    // The owner (SID text) of the server's pipe that the last successful
    // connect verified as trusted; empty before one. Same threads as connect.
    const std::wstring& serverOwner() const { return serverOwner_; }

  private:
    void dropConnection();

    std::wstring clientID_;
    std::wstring serverOwner_;  // set by connect once the owner is trusted
    const unsigned long writeTimeoutMs_;
    // Declared before the connection: the connection's thread reads it.
    std::unique_ptr<quarl_communication_dataflow::MarshallableTypeRegistrar> registrar_;
    // Guards connection_ against abort from another thread, and aborted_.
    // Never held while a pipe call may block or a listener thread is joined:
    // connect publishes the connection under it and writes the connect
    // message after releasing it, so abort reaches that write too.
    std::mutex abortLock_;
    std::unique_ptr<IPCConnection> connection_;
    bool aborted_ = false;  // guarded by abortLock_
};
