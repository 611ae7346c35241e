#include "ipc/IPCClient.h"

#include <utility>

#include "ipc/ClientPipeConnection.h"
#include "ipc/IPCException.h"
#include "ipc/TrustedPipeOwner.h"

using quarl_communication_dataflow::MarshallableTypeRegistrar;

namespace {
const wchar_t kPipePrefix[] = L"\\\\.\\pipe\\";
}

IPCClient::IPCClient(std::wstring clientID, unsigned long writeTimeoutMs)
    : clientID_(std::move(clientID)), writeTimeoutMs_(writeTimeoutMs) {}

IPCClient::~IPCClient() {
    dropConnection();
}

void IPCClient::dropConnection() {
    std::unique_ptr<IPCConnection> connection;
    {
        std::lock_guard<std::mutex> lock(abortLock_);
        connection = std::move(connection_);
    }
    connection.reset();  // stops its thread first
    registrar_.reset();
}

void IPCClient::drop() {
    dropConnection();
}

void IPCClient::connect(const std::wstring& pipeName) {
    dropConnection();
    registrar_ = std::make_unique<MarshallableTypeRegistrar>();
    try {
        registerListenerTypes(registrar_.get());
    } catch (...) {
        registrar_.reset();
        throw;
    }

    auto pipe = std::make_unique<ClientPipeConnection>(kPipeWaitTimeoutMs);
    const PipeStatus status = pipe->connect(kPipePrefix + pipeName);
    if (status != PipeStatus::Success) {
        pipe.reset();
        registrar_.reset();
        throw IPCException(L"Error connecting to IPC server: " + pipeName + L" [" +
                           std::to_wstring(pipeStatusCode(status)) + L"]");
    }
    // Nothing goes to a server whose pipe is not the agent's (see TrustedPipeOwner).
    const std::wstring refusal = TrustedPipeOwner::refusal(pipe->serverOwner());
    if (!refusal.empty()) {
        pipe.reset();
        registrar_.reset();
        throw IPCException(L"Error connecting to IPC server: " + pipeName + L": " + refusal);
    }
    serverOwner_ = pipe->serverOwner().value_or(std::wstring());
    IPCConnection* connection = nullptr;
    {
        std::lock_guard<std::mutex> lock(abortLock_);
        if (aborted_) {
            pipe.reset();
            registrar_.reset();
            throw IPCException(L"IPC client stopped");
        }
        try {
            // Only starts the listener thread, which does not block.
            connection_ = std::make_unique<IPCConnection>(std::move(pipe), this, registrar_.get(),
                                                          clientID_, writeTimeoutMs_);
        } catch (...) {
            // The connection stopped its thread and closed its pipe on the way out.
            registrar_.reset();
            throw;
        }
        connection = connection_.get();
    }
    // Outside the lock: the write may wait for a server that does not read,
    // and abort must be able to close the pipe under it.
    try {
        connection->open();
    } catch (...) {
        dropConnection();
        throw;
    }
}

void IPCClient::disconnect() {
    if (!connection_) {
        throw IPCException(L"IPC client not connected");
    }
    try {
        connection_->disconnect();
    } catch (...) {
        dropConnection();
        throw;
    }
    dropConnection();
}

void IPCClient::abort() noexcept {
    std::lock_guard<std::mutex> lock(abortLock_);
    aborted_ = true;
    if (connection_) {
        connection_->abort();
    }
}

bool IPCClient::isConnected() const {
    return connection_ && connection_->isConnected();
}

void IPCClient::send(std::unique_ptr<IPCMessageMarshallable> message) {
    if (!connection_) {
        throw IPCException(L"IPC client not connected");
    }
    connection_->send(std::move(message));
}

void IPCClient::addListener(IPCConnection::IPCListener* listener) {
    if (isConnected()) {
        throw IPCException(L"Illegal to add listener while client is connected");
    }
    IPCListenerHost::addListener(listener);
}

void IPCClient::removeListener(IPCConnection::IPCListener* listener) {
    if (isConnected()) {
        throw IPCException(L"Illegal to remove listener while client is connected");
    }
    IPCListenerHost::removeListener(listener);
}
