#include "tests/ipc/TestPeer.h"

#include <chrono>
#include <utility>

#include "ipc/CryptoMessageHeader.h"
#include "ipc/IPCDisconnectMarshallable.h"
#include "ipc/SendPipeMessage.h"

namespace quarl_test {

using quarl_communication_dataflow::MarshallableTypeRegistrar;

namespace {

// A header of no bytes: the payload goes out exactly as given.
class NoHeader : public PipeMessageHeader {
  public:
    const uint8_t* mask(const uint8_t*, size_t) override { return nullptr; }
    size_t length() const override { return 0; }
    bool verify(const uint8_t*, size_t) const override { return false; }
};

}  // namespace

TestPeer::TestPeer(std::wstring pipeName, RegisterTypes registerTypes)
    : pipeName_(std::move(pipeName)) {
    IPCServerConnection::registerIPCTypes(registrar_);
    if (registerTypes) {
        registerTypes(registrar_);
    }
}

TestPeer::~TestPeer() {
    stop();
}

PipeStatus TestPeer::start(std::optional<std::wstring> security) {
    server_ = std::make_unique<PipeServer>(L"\\\\.\\pipe\\" + pipeName_,
                                           PipeServer::kDefaultMaxInstances, std::move(security));
    const PipeStatus status = server_->listen();
    if (status != PipeStatus::Success) {
        server_.reset();
        return status;
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
    return PipeStatus::Success;
}

void TestPeer::stop() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (stopped_) {
            return;
        }
        stopped_ = true;
    }
    if (server_) {
        server_->stop();
    }
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    std::vector<std::unique_ptr<Client>> clients;
    {
        std::lock_guard<std::mutex> lock(lock_);
        clients.swap(clients_);
    }
    for (auto& client : clients) {
        client->connection->close();  // ends every reader's pending read at once
    }
    for (auto& client : clients) {
        client->connection->stop();
    }
    changed_.notify_all();
}

void TestPeer::setHandler(Handler handler) {
    handler_ = std::move(handler);
}

void TestPeer::acceptLoop() {
    for (;;) {
        std::unique_ptr<ServerPipeConnection> pipe;
        const PipeStatus status = server_->accept(pipe);
        if (status == PipeStatus::Stopped) {
            return;
        }
        if (status != PipeStatus::Success || !pipe) {
            continue;  // a client that went away before it was accepted
        }
        std::lock_guard<std::mutex> lock(lock_);
        if (stopped_) {
            pipe->disconnect();
            return;
        }
        auto client = std::make_unique<Client>();
        client->handler = std::make_unique<ClientHandler>(*this, clients_.size());
        client->connection =
            std::make_unique<IPCServerConnection>(std::move(pipe), registrar_, *client->handler);
        IPCServerConnection* connection = client->connection.get();
        clients_.push_back(std::move(client));
        // Under lock_: the reader's first callbacks wait until the client is listed.
        connection->start();
        changed_.notify_all();
    }
}

void TestPeer::ClientHandler::messageReceived(IPCServerConnection&,
                                              std::unique_ptr<IPCMessageMarshallable> message) {
    if (peer_.handler_) {
        peer_.handler_(peer_, index_, *message);
    }
    std::lock_guard<std::mutex> lock(peer_.lock_);
    peer_.received_.push_back(Received{index_, std::move(message)});
    peer_.changed_.notify_all();
}

void TestPeer::ClientHandler::frameDropped(IPCServerConnection&) {
    std::lock_guard<std::mutex> lock(peer_.lock_);
    ++peer_.invalidFrames_;
    peer_.changed_.notify_all();
}

void TestPeer::ClientHandler::envelopeUndecodable(IPCServerConnection&) {
    std::lock_guard<std::mutex> lock(peer_.lock_);
    ++peer_.undecodableFrames_;
    peer_.changed_.notify_all();
}

void TestPeer::ClientHandler::readerEnded(IPCServerConnection&, PipeStatus) {
    std::lock_guard<std::mutex> lock(peer_.lock_);
    if (index_ < peer_.clients_.size()) {
        peer_.clients_[index_]->gone = true;
    }
    peer_.changed_.notify_all();
}

IPCServerConnection* TestPeer::connectionOf(size_t client) const {
    std::lock_guard<std::mutex> lock(lock_);
    return client < clients_.size() ? clients_[client]->connection.get() : nullptr;
}

template <typename Predicate>
bool TestPeer::waitUntil(DWORD timeoutMs, Predicate predicate) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), predicate);
}

bool TestPeer::waitForClients(size_t count, DWORD timeoutMs) {
    return waitUntil(timeoutMs, [&] { return clients_.size() >= count; });
}

bool TestPeer::waitForMessages(size_t count, DWORD timeoutMs) {
    return waitUntil(timeoutMs, [&] { return received_.size() >= count; });
}

bool TestPeer::waitForClientGone(size_t client, DWORD timeoutMs) {
    return waitUntil(timeoutMs, [&] { return client < clients_.size() && clients_[client]->gone; });
}

size_t TestPeer::clientCount() const {
    std::lock_guard<std::mutex> lock(lock_);
    return clients_.size();
}

size_t TestPeer::messageCount() const {
    std::lock_guard<std::mutex> lock(lock_);
    return received_.size();
}

std::vector<TestPeer::Received> TestPeer::received() const {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<Received> copy;
    copy.reserve(received_.size());
    for (const Received& r : received_) {
        copy.push_back(Received{r.client, r.message->cloneMessage()});
    }
    return copy;
}

size_t TestPeer::invalidFrames() const {
    std::lock_guard<std::mutex> lock(lock_);
    return invalidFrames_;
}

size_t TestPeer::undecodableFrames() const {
    std::lock_guard<std::mutex> lock(lock_);
    return undecodableFrames_;
}

DWORD TestPeer::clientProcessId(size_t client) const {
    const IPCServerConnection* connection = connectionOf(client);
    return connection != nullptr ? connection->clientProcessId() : 0;
}

PipeStatus TestPeer::send(size_t client, std::unique_ptr<IPCMessageMarshallable> message) {
    IPCServerConnection* connection = connectionOf(client);
    if (connection == nullptr) {
        return PipeStatus::Failure;
    }
    return connection->send(std::move(message));
}

PipeStatus TestPeer::sendRaw(size_t client, const std::vector<uint8_t>& bytes) {
    IPCServerConnection* connection = connectionOf(client);
    if (connection == nullptr) {
        return PipeStatus::Failure;
    }
    SendPipeMessage frame(bytes.data(), bytes.size(), std::make_unique<NoHeader>());
    return connection->writeFrame(frame);
}

PipeStatus TestPeer::sendInvalidFrame(size_t client, const std::vector<uint8_t>& payload) {
    SendPipeMessage frame(payload.data(), payload.size(), std::make_unique<CryptoMessageHeader>());
    std::vector<uint8_t> bytes(frame.data(), frame.data() + frame.length());
    bytes[5] ^= 0x01;  // the masked half no longer matches the payload
    return sendRaw(client, bytes);
}

PipeStatus TestPeer::sendDisconnect(size_t client, const std::wstring& connectionID) {
    auto goodbye = std::make_unique<IPCDisconnectMarshallable>();
    goodbye->setConnectionID(connectionID);
    return send(client, std::move(goodbye));
}

void TestPeer::close(size_t client) {
    IPCServerConnection* connection = connectionOf(client);
    if (connection != nullptr) {
        connection->close();
    }
}

}  // namespace quarl_test
