#include "ipc/IPCConnection.h"

#include <process.h>

#include <exception>
#include <utility>

#include "ipc/IPCConnectMarshallable.h"
#include "ipc/IPCDisconnectMarshallable.h"
#include "ipc/IPCEnvelopeCodec.h"
#include "ipc/IPCException.h"
#include "ipc/IPCMessageEnvelopeMarshallable.h"
#include "ipc/PipeFrameReader.h"
#include "util/DebugOutput.h"

using quarl_communication_dataflow::MarshallableTypeRegistrar;

IPCConnection::IPCListener::~IPCListener() = default;

IPCConnection::IPCConnection(std::unique_ptr<PipeConnection> pipe, IPCListener* listener,
                             MarshallableTypeRegistrar* registrar, std::wstring connectionID)
    : pipe_(std::move(pipe)),
      listener_(listener),
      registrar_(registrar),
      connectionID_(std::move(connectionID)) {
    registrar_->registerType(IPCMessageEnvelopeMarshallable::kTypeCode,
                             &MarshallableTypeRegistrar::factory<IPCMessageEnvelopeMarshallable>);
    registrar_->registerType(IPCDisconnectMarshallable::kTypeCode,
                             &MarshallableTypeRegistrar::factory<IPCDisconnectMarshallable>);

    running_ = true;
    const uintptr_t thread =
        _beginthreadex(nullptr, 0, &IPCConnection::listenerThreadMain, this, 0, nullptr);
    if (thread == 0) {
        running_ = false;
        throw IPCException(L"Error creating IPC message listener thread");
    }
    thread_.reset(reinterpret_cast<HANDLE>(thread));

    auto connect = std::make_unique<IPCConnectMarshallable>();
    connect->setConnectionID(connectionID_);
    try {
        send(std::move(connect));
    } catch (const IPCException&) {
        stopListenerThread();
        pipe_->disconnect();
        throw;
    }
}

IPCConnection::~IPCConnection() {
    stopListenerThread();
    if (pipe_->isConnected()) {
        pipe_->disconnect();
    }
}

bool IPCConnection::isConnected() const {
    return connected_ && pipe_->isConnected();
}

std::wstring IPCConnection::connectionID() const {
    std::lock_guard<std::mutex> lock(idLock_);
    return connectionID_;
}

void IPCConnection::send(std::unique_ptr<IPCMessageMarshallable> message) {
    if (!connected_ || !pipe_->isConnected()) {
        throw IPCException(L"IPC client not connected");
    }
    const std::unique_ptr<SendPipeMessage> frame = IPCEnvelopeCodec::encode(std::move(message));
    const PipeStatus status = pipe_->write(*frame);
    if (status != PipeStatus::Success) {
        throw IPCException(L"Error sending IPC message. [" +
                           std::to_wstring(pipeStatusCode(status)) + L"]");
    }
}

void IPCConnection::disconnect() {
    const std::wstring id = connectionID();
    if (pipe_->isConnected() && !id.empty()) {
        auto goodbye = std::make_unique<IPCDisconnectMarshallable>();
        goodbye->setConnectionID(id);
        try {
            send(std::move(goodbye));
        } catch (const IPCException& e) {
            quarl_util::debugOutput(L"Error sending IPC disconnect message: " + e.getMessage() +
                                    L"\n");
        }
    }
    stopListenerThread();
    pipe_->disconnect();
    connected_ = false;
}

void IPCConnection::abort() noexcept {
    connected_ = false;
    pipe_->disconnect();
}

void IPCConnection::stopListenerThread() {
    running_ = false;
    pipe_->stopRead();
    if (thread_.isValid()) {
        WaitForSingleObject(thread_.get(), INFINITE);
        thread_.reset();
    }
}

unsigned __stdcall IPCConnection::listenerThreadMain(void* self) {
    static_cast<IPCConnection*>(self)->listen();
    return 0;
}

void IPCConnection::listen() {
    listener_->connectionStatusChanged(this, false);
    while (running_) {
        readOneMessage();
    }
}

void IPCConnection::readOneMessage() {
    PipeFrameReader::Frame frame;
    const PipeStatus status = PipeFrameReader::read(*pipe_, frame);
    switch (status) {
        case PipeStatus::Success:
            break;
        case PipeStatus::Stopped:
            running_ = false;
            return;
        case PipeStatus::Disconnected:
            connected_ = false;
            listener_->connectionStatusChanged(this, true);
            quarl_util::debugOutput(L"Error reading IPC message [" +
                                    std::to_wstring(pipeStatusCode(status)) + L"]\n");
            running_ = false;
            return;
        default:
            quarl_util::debugOutput(L"Error reading IPC message [" +
                                    std::to_wstring(pipeStatusCode(status)) + L"]\n");
            running_ = false;
            return;
    }
    if (!frame.valid) {
        return;  // not one of ours: dropped without a report
    }
    // Nothing may leave this thread: any failure to read the envelope, an
    // unregistered type included, drops the message with one report.
    std::unique_ptr<IPCMessageEnvelopeMarshallable> envelope;
    try {
        envelope = IPCEnvelopeCodec::decode(frame.payload, *registrar_);
    } catch (...) {
        envelope.reset();
    }
    if (!envelope) {
        quarl_util::debugOutput(L"Error unmarshalling IPC message");
        return;
    }
    if (envelope->getMessage() != nullptr) {
        dispatch(envelope->getMessage());
    }
}

void IPCConnection::dispatch(IPCMessageMarshallable* message) {
    switch (message->typeCode()) {
        case IPCConnectMarshallable::kTypeCode: {
            connected_ = true;
            if (const auto* connect = dynamic_cast<IPCConnectMarshallable*>(message)) {
                std::lock_guard<std::mutex> lock(idLock_);
                connectionID_ = connect->getConnectionID();
            }
            listener_->connectionStatusChanged(this, false);
            return;
        }
        case IPCDisconnectMarshallable::kTypeCode:
            connected_ = false;
            running_ = false;  // this is the last message the thread reads
            listener_->connectionStatusChanged(this, true);
            return;
        default:
            listener_->messageReceived(this, message);
            return;
    }
}
