#include "ipc/IPCConnection.h"

#include <process.h>

#include <exception>
#include <string>
#include <utility>

#include "ipc/IPCConnectMarshallable.h"
#include "ipc/IPCDisconnectMarshallable.h"
#include "ipc/IPCEnvelopeCodec.h"
#include "ipc/IPCException.h"
#include "ipc/IPCMessageEnvelopeMarshallable.h"
#include "ipc/PipeFrameReader.h"
#include "util/DebugOutput.h"

using quarl_communication_dataflow::MarshallableTypeRegistrar;

namespace {

// The text of the exception being handled, for the debugger output. Called
// only inside a catch block.
std::wstring currentExceptionText() {
    try {
        throw;
    } catch (const quarl_util::Exception& e) {
        return e.getMessage();
    } catch (const std::exception& e) {
        std::wstring text;
        for (const char* c = e.what(); *c != 0; ++c) {
            const auto byte = static_cast<unsigned char>(*c);
            text += byte < 0x80 ? static_cast<wchar_t>(byte) : L'?';
        }
        return text;
    } catch (...) {
        return L"unknown exception";
    }
}

// Reports what escaped a part of the listener thread; reporting itself never
// throws out of here.
void reportEscaped(const wchar_t* where) noexcept {
    try {
        quarl_util::debugOutput(std::wstring(L"Exception on the IPC listener thread (") + where +
                                L"): " + currentExceptionText() + L"\n");
    } catch (...) {
        // No memory even for the text: the report is lost, the thread lives.
    }
}

}  // namespace

IPCConnection::IPCListener::~IPCListener() = default;

IPCConnection::IPCConnection(std::unique_ptr<PipeConnection> pipe, IPCListener* listener,
                             MarshallableTypeRegistrar* registrar, std::wstring connectionID,
                             DWORD writeTimeoutMs)
    : pipe_(std::move(pipe)),
      listener_(listener),
      registrar_(registrar),
      connectionID_(std::move(connectionID)),
      writeTimeoutMs_(writeTimeoutMs) {
    try {
        registrar_->registerType(
            IPCMessageEnvelopeMarshallable::kTypeCode,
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
    } catch (...) {
        // Whatever failed, no thread may outlive this object.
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

void IPCConnection::open() {
    try {
        auto connect = std::make_unique<IPCConnectMarshallable>();
        connect->setConnectionID(connectionID());
        send(std::move(connect));
    } catch (...) {
        stopListenerThread();
        pipe_->disconnect();
        connected_ = false;
        throw;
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
    sendWithin(std::move(message), writeTimeoutMs_);
}

void IPCConnection::sendWithin(std::unique_ptr<IPCMessageMarshallable> message, DWORD timeoutMs) {
    if (!connected_ || !pipe_->isConnected()) {
        throw IPCException(L"IPC client not connected");
    }
    const std::unique_ptr<SendPipeMessage> frame = IPCEnvelopeCodec::encode(std::move(message));
    const PipeStatus status = pipe_->write(*frame, timeoutMs);
    if (status != PipeStatus::Success) {
        // Closed as broken: after a cancelled write the server may hold part
        // of a message, and one that stopped reading takes nothing more. The
        // listener thread sees its read end and tells the listener.
        connected_ = false;
        pipe_->disconnect();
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
            sendWithin(std::move(goodbye), kDisconnectWriteTimeoutMs);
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

void IPCConnection::listen() noexcept {
    try {
        notifyStatus(false);
        while (running_) {
            readOneMessage();
        }
    } catch (...) {
        // Out of reading or decoding (memory, most likely): the position in
        // the pipe is unknown, so the thread cannot go on.
        reportEscaped(L"reading");
        endAsBroken();
    }
}

void IPCConnection::endAsBroken() noexcept {
    connected_ = false;
    running_ = false;
    if (!toldDisconnected_) {
        notifyStatus(true);
    }
}

void IPCConnection::notifyStatus(bool disconnected) noexcept {
    if (disconnected) {
        toldDisconnected_ = true;
    }
    try {
        listener_->connectionStatusChanged(this, disconnected);
    } catch (...) {
        reportEscaped(L"connectionStatusChanged");
    }
}

void IPCConnection::deliver(IPCMessageMarshallable* message) noexcept {
    try {
        listener_->messageReceived(this, message);
    } catch (...) {
        reportEscaped(L"messageReceived");
    }
}

void IPCConnection::readOneMessage() {
    PipeFrameReader::Frame frame;
    const PipeStatus status = PipeFrameReader::read(*pipe_, frame);
    if (status != PipeStatus::Success) {
        if (status == PipeStatus::Stopped && !running_) {
            return;  // stopListenerThread: an orderly end
        }
        // The server has gone, a read failed, or this side closed the pipe
        // under the read (abort, a failed write): there is no reader any more.
        if (status != PipeStatus::Stopped) {
            quarl_util::debugOutput(L"Error reading IPC message [" +
                                    std::to_wstring(pipeStatusCode(status)) + L"]\n");
        }
        endAsBroken();
        return;
    }
    if (frame.tooLong) {
        quarl_util::debugOutput(L"Dropped an IPC message of " + std::to_wstring(frame.length) +
                                L" bytes, longer than the limit of " +
                                std::to_wstring(PipeFrameReader::kMaxFrameBytes) + L"\n");
        return;
    }
    if (!frame.valid) {
        return;  // not one of ours: dropped without a report
    }
    // Any failure to read the envelope, an unregistered type included, drops
    // the message with one report.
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
            notifyStatus(false);
            return;
        }
        case IPCDisconnectMarshallable::kTypeCode:
            connected_ = false;
            running_ = false;  // this is the last message the thread reads
            notifyStatus(true);
            return;
        default:
            deliver(message);
            return;
    }
}
