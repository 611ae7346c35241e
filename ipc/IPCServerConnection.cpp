#include "ipc/IPCServerConnection.h"

#include <exception>
#include <system_error>
#include <utility>

#include "ipc/IPCEnvelopeCodec.h"
#include "ipc/IPCException.h"
#include "ipc/IPCMessageEnvelopeMarshallable.h"
#include "ipc/IPCMessageTypes.h"
#include "ipc/PipeFrameReader.h"
#include "util/DebugOutput.h"
#include "util/Exception.h"

using quarl_communication_dataflow::MarshallableTypeRegistrar;

IPCServerConnection::Handler::~Handler() = default;
void IPCServerConnection::Handler::frameDropped(IPCServerConnection&) {}
void IPCServerConnection::Handler::envelopeUndecodable(IPCServerConnection&) {}
void IPCServerConnection::Handler::readerEnded(IPCServerConnection&, PipeStatus) {}

void IPCServerConnection::registerIPCTypes(MarshallableTypeRegistrar& registrar) {
    IPCMessageTypes::registerAll(registrar);
}

IPCServerConnection::IPCServerConnection(std::unique_ptr<ServerPipeConnection> pipe,
                                         const MarshallableTypeRegistrar& registrar,
                                         Handler& handler, DWORD writeTimeoutMs,
                                         size_t maxFrameBytes, FrameBudget* frameBudget)
    : pipe_(std::move(pipe)),
      registrar_(registrar),
      handler_(handler),
      writeTimeoutMs_(writeTimeoutMs),
      maxFrameBytes_(maxFrameBytes),
      frameBudget_(frameBudget) {}

IPCServerConnection::~IPCServerConnection() {
    stop();
}

void IPCServerConnection::start() {
    reading_ = true;
    try {
        reader_ = std::thread([this] { readLoop(); });
    } catch (const std::system_error&) {
        reading_ = false;
        throw IPCException(L"Error creating IPC message listener thread");
    }
}

void IPCServerConnection::stop() noexcept {
    close();
    // From a callback this can only close: the reader cannot join itself.
    if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) {
        reader_.join();
    }
}

void IPCServerConnection::close() noexcept {
    // Ends a pending read (and any blocked write) with Stopped; afterwards
    // every read fails at once, so the reader ends.
    pipe_->disconnect();
}

PipeStatus IPCServerConnection::send(std::unique_ptr<IPCMessageMarshallable> message) {
    const std::unique_ptr<SendPipeMessage> frame = IPCEnvelopeCodec::encode(std::move(message));
    return writeFrame(*frame);
}

PipeStatus IPCServerConnection::writeFrame(const SendPipeMessage& frame) {
    const PipeStatus status = pipe_->write(frame, writeTimeoutMs_);
    if (status == PipeStatus::TimedOut) {
        close();
    }
    return status;
}

void IPCServerConnection::readLoop() noexcept {
    PipeStatus status = PipeStatus::Failure;
    for (;;) {
        try {
            status = readOne();
        } catch (const quarl_util::Exception& e) {
            quarl_util::debugOutput(L"IPC server connection: " + e.getMessage() + L"\n");
            continue;
        } catch (...) {
            quarl_util::debugOutput(L"IPC server connection: unknown exception\n");
            continue;
        }
        if (status != PipeStatus::Success) {
            break;
        }
    }
    reading_ = false;
    try {
        handler_.readerEnded(*this, status);
    } catch (...) {
        quarl_util::debugOutput(L"IPC server connection: unknown exception\n");
    }
}

PipeStatus IPCServerConnection::readOne() {
    PipeFrameReader::Frame frame;
    const PipeStatus status = PipeFrameReader::read(
        *pipe_, frame, maxFrameBytes_, PipeFrameReader::Framing::kMasked, frameBudget_);
    if (status != PipeStatus::Success) {
        return status;
    }
    if (!frame.valid) {
        ++droppedFrames_;
        handler_.frameDropped(*this);
        return status;
    }
    std::unique_ptr<IPCMessageEnvelopeMarshallable> envelope;
    try {
        envelope = IPCEnvelopeCodec::decode(frame.payload, registrar_);
    } catch (...) {
        envelope.reset();
    }
    if (!envelope || envelope->getMessage() == nullptr) {
        ++undecodableEnvelopes_;
        quarl_util::debugOutput(L"Error unmarshalling IPC message");
        handler_.envelopeUndecodable(*this);
        return status;
    }
    handler_.messageReceived(*this, envelope->takeMessage());
    return status;
}
