#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

#include "ipc/IPCMessageMarshallable.h"
#include "ipc/PipeFrameReader.h"
#include "ipc/PipeStatus.h"
#include "ipc/SendPipeMessage.h"
#include "ipc/ServerPipeConnection.h"
#include "marshalling/MarshallableTypeRegistrar.h"

// The server end of one IPC connection, the counterpart of IPCConnection for
// a server (the agent, its log server, the test peers): owns the accepted
// pipe, runs one reader thread that reads frames, decodes their envelopes
// with the server's registrar and hands each message to the handler, and
// sends messages to the client.
//
// What the reader does with what arrives:
// - a valid frame with a readable envelope that holds a message: the message
//   goes to Handler::messageReceived (connect and disconnect messages too;
//   what they mean is the server's business);
// - a pipe message whose header does not verify: dropped without a report,
//   counted (droppedFrames) and told to Handler::frameDropped;
// - a valid frame whose envelope cannot be read (an unregistered type code
//   included) or holds no message: "Error unmarshalling IPC message" to the
//   debugger output, counted (undecodableEnvelopes) and told to
//   Handler::envelopeUndecodable;
// in all three cases reading goes on with the next pipe message. An exception
// that escapes a handler is written to the debugger output and reading goes
// on. The reader ends when a read returns anything but Success (the client
// closed its end, close or stop was called, the read failed), and then tells
// Handler::readerEnded, its last callback.
//
// Ownership: the connection owns the pipe; the registrar and the handler are
// not owned and must outlive it. The registrar is only read (several
// connections may share one), so it must be complete before start.
//
// Threads: start, stop and the destructor on the owner's thread; send,
// writeFrame, close and the accessors from any thread, the handler's
// callbacks (on the reader thread) included. stop and the destructor join the
// reader, so they must never be called from a callback.
class IPCServerConnection {
  public:
    // The callbacks, all on the reader thread, one at a time.
    class Handler {
      public:
        virtual ~Handler();
        // A message from the client; the handler owns it from now on.
        virtual void messageReceived(IPCServerConnection& connection,
                                     std::unique_ptr<IPCMessageMarshallable> message) = 0;
        virtual void frameDropped(IPCServerConnection& connection);
        virtual void envelopeUndecodable(IPCServerConnection& connection);
        // The reader has ended with `status`; no callback follows.
        virtual void readerEnded(IPCServerConnection& connection, PipeStatus status);
    };

    // Registers the envelope and the connect and disconnect messages, which
    // every IPC server reads.
    static void registerIPCTypes(
        quarl_communication_dataflow::MarshallableTypeRegistrar& registrar);

    // How long a write waits for the client to take it: a client that stops
    // reading cannot hold the writing thread (often the reader) for ever.
    static constexpr DWORD kDefaultWriteTimeoutMs = 5000;

    IPCServerConnection(std::unique_ptr<ServerPipeConnection> pipe,
                        const quarl_communication_dataflow::MarshallableTypeRegistrar& registrar,
                        Handler& handler, DWORD writeTimeoutMs = kDefaultWriteTimeoutMs,
                        size_t maxFrameBytes = PipeFrameReader::kMaxFrameBytes,
                        FrameBudget* frameBudget = nullptr);
    IPCServerConnection(const IPCServerConnection&) = delete;
    IPCServerConnection& operator=(const IPCServerConnection&) = delete;
    // As stop.
    ~IPCServerConnection();

    // Starts the reader thread; called once. Throws IPCException "Error
    // creating IPC message listener thread" when the thread cannot be made.
    void start();
    // Closes the pipe (which ends the reader and any blocked write) and joins
    // the reader. Idempotent. Called from a callback it only closes.
    void stop() noexcept;
    // Closes the server's end of the pipe: the client reads what was already
    // written and then finds the pipe broken; the reader ends. Safe from the
    // handler.
    void close() noexcept;

    // Wraps the message in an envelope, frames it and writes it as one pipe
    // message. Returns the write's status; an encoding failure throws
    // IPCException "Unable to serialize marshallable". A write that the
    // client has not taken within the write time-out returns TimedOut and
    // closes the connection (the client may hold part of the message).
    PipeStatus send(std::unique_ptr<IPCMessageMarshallable> message);
    // Writes an already built frame (any bytes) as one pipe message, with the
    // same time-out.
    PipeStatus writeFrame(const SendPipeMessage& frame);

    DWORD clientProcessId() const { return pipe_->clientProcessId(); }
    // The client's user, read from its token (see ServerPipeConnection); call
    // it from the handler once a message has come.
    bool clientToken(ServerPipeConnection::ClientToken& token) const {
        return pipe_->clientToken(token);
    }
    // False once the reader has ended (or before start).
    bool isReading() const { return reading_; }
    size_t droppedFrames() const { return droppedFrames_; }
    size_t undecodableEnvelopes() const { return undecodableEnvelopes_; }

  private:
    void readLoop() noexcept;
    // One pipe message; returns the read's status.
    PipeStatus readOne();

    std::unique_ptr<ServerPipeConnection> pipe_;
    const quarl_communication_dataflow::MarshallableTypeRegistrar& registrar_;  // not owned
    Handler& handler_;                                                          // not owned
    const DWORD writeTimeoutMs_;
    const size_t maxFrameBytes_;      // a longer pipe message is dropped as a bad frame
    FrameBudget* const frameBudget_;  // not owned; may be null
    std::thread reader_;
    std::atomic<bool> reading_{false};
    std::atomic<size_t> droppedFrames_{0};
    std::atomic<size_t> undecodableEnvelopes_{0};
};
