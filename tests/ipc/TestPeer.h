#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ipc/IPCMessageMarshallable.h"
#include "ipc/IPCServerConnection.h"
#include "ipc/PipeServer.h"
#include "ipc/PipeStatus.h"
#include "ipc/ServerPipeConnection.h"
#include "marshalling/MarshallableTypeRegistrar.h"

namespace quarl_test {

// A scriptable IPC server for tests, on a real message-mode pipe whose owner
// the client trusts (see PipeServer::currentUserSecurity). It accepts any
// number of clients, each on an IPCServerConnection, records every message
// they send, and on command sends messages, raw bytes, invalid frames or a
// disconnect message to one client, or closes that client's pipe. An
// optional handler answers messages as they arrive (an echo peer, a scan
// agent).
//
// Threads: one accept thread and one reader thread per client (the
// connection's), all joined by stop() or the destructor. Every public operation may be called from
// any thread; the handler runs on the client's reader thread and may call send.
class TestPeer {
  public:
    using Handler =
        std::function<void(TestPeer& peer, size_t client, const IPCMessageMarshallable& message)>;
    using RegisterTypes =
        std::function<void(quarl_communication_dataflow::MarshallableTypeRegistrar&)>;

    struct Received {
        size_t client;
        std::unique_ptr<IPCMessageMarshallable> message;  // a clone
    };

    // `pipeName` is the name under "\\.\pipe\". The envelope, connect and
    // disconnect messages are always registered; `registerTypes` adds more.
    explicit TestPeer(std::wstring pipeName, RegisterTypes registerTypes = {});
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;
    ~TestPeer();

    // Creates the pipe with `security` (SDDL, or nullopt for no security
    // attributes; see PipeServer) and starts accepting. Success, or the
    // server's status.
    PipeStatus start(std::optional<std::wstring> security = PipeServer::currentUserSecurity());
    // Stops accepting, closes every client's pipe and joins every thread.
    void stop();

    // Set before clients connect.
    void setHandler(Handler handler);

    bool waitForClients(size_t count, DWORD timeoutMs);
    bool waitForMessages(size_t count, DWORD timeoutMs);
    // Waits until the client's reader has seen its pipe end.
    bool waitForClientGone(size_t client, DWORD timeoutMs);

    size_t clientCount() const;
    size_t messageCount() const;
    // Clones of what was received so far, in arrival order.
    std::vector<Received> received() const;
    size_t invalidFrames() const;      // pipe messages that failed verification
    size_t undecodableFrames() const;  // valid frames whose envelope did not read
    DWORD clientProcessId(size_t client) const;

    PipeStatus send(size_t client, std::unique_ptr<IPCMessageMarshallable> message);
    // Writes `bytes` as one pipe message, with no header added.
    PipeStatus sendRaw(size_t client, const std::vector<uint8_t>& bytes);
    // A frame for `payload` whose header does not verify.
    PipeStatus sendInvalidFrame(size_t client, const std::vector<uint8_t>& payload);
    // A disconnect message whose connection ID is `connectionID`.
    PipeStatus sendDisconnect(size_t client, const std::wstring& connectionID = L"peer");
    // Closes the server end of that client's pipe.
    void close(size_t client);

  private:
    // Tells the peer what one client's connection reads, with the client's index.
    class ClientHandler : public IPCServerConnection::Handler {
      public:
        ClientHandler(TestPeer& peer, size_t index) : peer_(peer), index_(index) {}
        void messageReceived(IPCServerConnection& connection,
                             std::unique_ptr<IPCMessageMarshallable> message) override;
        void frameDropped(IPCServerConnection& connection) override;
        void envelopeUndecodable(IPCServerConnection& connection) override;
        void readerEnded(IPCServerConnection& connection, PipeStatus status) override;

      private:
        TestPeer& peer_;
        size_t index_;
    };

    struct Client {
        std::unique_ptr<ClientHandler> handler;  // outlives the connection
        std::unique_ptr<IPCServerConnection> connection;
        bool gone = false;  // guarded by lock_
    };

    void acceptLoop();
    IPCServerConnection* connectionOf(size_t client) const;
    template <typename Predicate>
    bool waitUntil(DWORD timeoutMs, Predicate predicate);

    std::wstring pipeName_;
    quarl_communication_dataflow::MarshallableTypeRegistrar registrar_;
    std::unique_ptr<PipeServer> server_;
    std::thread acceptor_;
    Handler handler_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Client>> clients_;  // guarded by lock_
    std::vector<Received> received_;                // guarded by lock_
    size_t invalidFrames_ = 0;                      // guarded by lock_
    size_t undecodableFrames_ = 0;                  // guarded by lock_
    bool stopped_ = false;                          // guarded by lock_
};

}  // namespace quarl_test
