#include "tests/ipc/TestPeer.h"

#include <chrono>
#include <utility>

#include "ipc/CryptoMessageHeader.h"
#include "ipc/IPCConnectMarshallable.h"
#include "ipc/IPCDisconnectMarshallable.h"
#include "ipc/IPCEnvelopeCodec.h"
#include "ipc/IPCMessageEnvelopeMarshallable.h"
#include "ipc/PipeFrameReader.h"
#include "ipc/SendPipeMessage.h"
#include "util/Exception.h"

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
    registrar_.registerType(IPCMessageEnvelopeMarshallable::kTypeCode,
                            &MarshallableTypeRegistrar::factory<IPCMessageEnvelopeMarshallable>);
    registrar_.registerType(IPCDisconnectMarshallable::kTypeCode,
                            &MarshallableTypeRegistrar::factory<IPCDisconnectMarshallable>);
    registrar_.registerType(IPCConnectMarshallable::kTypeCode,
                            &MarshallableTypeRegistrar::factory<IPCConnectMarshallable>);
    if (registerTypes) {
        registerTypes(registrar_);
    }
}

TestPeer::~TestPeer() {
    stop();
}

PipeStatus TestPeer::start() {
    server_ = std::make_unique<PipeServer>(L"\\\\.\\pipe\\" + pipeName_);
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
        client->pipe->disconnect();  // ends the reader's pending read
    }
    for (auto& client : clients) {
        if (client->reader.joinable()) {
            client->reader.join();
        }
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
        client->pipe = std::move(pipe);
        const size_t index = clients_.size();
        ServerPipeConnection* raw = client->pipe.get();
        clients_.push_back(std::move(client));
        clients_.back()->reader = std::thread([this, index, raw] { readLoop(index, raw); });
        changed_.notify_all();
    }
}

void TestPeer::readLoop(size_t client, ServerPipeConnection* pipe) {
    for (;;) {
        PipeFrameReader::Frame frame;
        const PipeStatus status = PipeFrameReader::read(*pipe, frame);
        if (status != PipeStatus::Success) {
            break;
        }
        if (!frame.valid) {
            std::lock_guard<std::mutex> lock(lock_);
            ++invalidFrames_;
            changed_.notify_all();
            continue;
        }
        std::unique_ptr<IPCMessageEnvelopeMarshallable> envelope;
        try {
            envelope = IPCEnvelopeCodec::decode(frame.payload, registrar_);
        } catch (const quarl_util::Exception&) {
            envelope.reset();
        }
        if (!envelope || envelope->getMessage() == nullptr) {
            std::lock_guard<std::mutex> lock(lock_);
            ++undecodableFrames_;
            changed_.notify_all();
            continue;
        }
        if (handler_) {
            handler_(*this, client, *envelope->getMessage());
        }
        std::lock_guard<std::mutex> lock(lock_);
        received_.push_back(Received{client, envelope->takeMessage()});
        changed_.notify_all();
    }
    std::lock_guard<std::mutex> lock(lock_);
    if (client < clients_.size()) {
        clients_[client]->gone = true;
    }
    changed_.notify_all();
}

ServerPipeConnection* TestPeer::pipeOf(size_t client) const {
    std::lock_guard<std::mutex> lock(lock_);
    return client < clients_.size() ? clients_[client]->pipe.get() : nullptr;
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
    const ServerPipeConnection* pipe = pipeOf(client);
    return pipe != nullptr ? pipe->clientProcessId() : 0;
}

PipeStatus TestPeer::send(size_t client, std::unique_ptr<IPCMessageMarshallable> message) {
    ServerPipeConnection* pipe = pipeOf(client);
    if (pipe == nullptr) {
        return PipeStatus::Failure;
    }
    const std::unique_ptr<SendPipeMessage> frame = IPCEnvelopeCodec::encode(std::move(message));
    return pipe->write(*frame);
}

PipeStatus TestPeer::sendRaw(size_t client, const std::vector<uint8_t>& bytes) {
    ServerPipeConnection* pipe = pipeOf(client);
    if (pipe == nullptr) {
        return PipeStatus::Failure;
    }
    SendPipeMessage frame(bytes.data(), bytes.size(), std::make_unique<NoHeader>());
    return pipe->write(frame);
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
    ServerPipeConnection* pipe = pipeOf(client);
    if (pipe != nullptr) {
        pipe->disconnect();
    }
}

}  // namespace quarl_test
