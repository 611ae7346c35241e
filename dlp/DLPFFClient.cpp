#include "dlp/DLPFFClient.h"

#include <utility>

#include "dlp/DLPBrowserConfigurationMarshallable.h"
#include "dlp/DLPException.h"
#include "util/AutoLock.h"

namespace quarl_dlp {

using quarl_communication_dataflow::MarshallableTypeRegistrar;
using quarl_util::Deadline;
using quarl_util::SignalFlags;

const std::wstring& DLPFFClient::connectorBaseName() {
    static const std::wstring name = L"DLPFFConnectorPipe";
    return name;
}

std::wstring DLPFFClient::connectorPipeName() {
    return connectorBaseName() + L"_" + L"1";
}

DLPFFClient::DLPFFClient() : DLPFFClient(connectorPipeName()) {}

DLPFFClient::DLPFFClient(std::wstring serverName, DLPTimeouts timeouts)
    : DLPHTTPClient(std::move(serverName), timeouts) {}

DLPFFClient::~DLPFFClient() {
    // The listener thread calls this class's messageReceived: it must end
    // before the install directory goes.
    stopListening();
}

void DLPFFClient::connectWithConfiguration(std::wstring& installDirectory) {
    // Cleared before the connect starts: a browser configuration that comes
    // before the other configuration, or while connect waits, is not missed.
    signals().clear(kBrowserConfigurationSignal);
    connect();
    const SignalFlags::Bits seen =
        signals().waitAnyUntil(kBrowserConfigurationSignal | kDisconnectSignal,
                               Deadline(timeouts().browserConfigurationMs));
    if ((seen & kBrowserConfigurationSignal) == 0 && (seen & kDisconnectSignal) != 0) {
        throw DLPException(DLPException::kNotConnected,
                           L"While connecting to firefox connector, the agent disconnected "
                           L"before sending the firefox configuration.");
    }
    if ((seen & kBrowserConfigurationSignal) == 0) {
        throw DLPException(DLPException::kWaitFailed,
                           L"While connecting to firefox connector, firefox configuration was not "
                           L"received within the timeout interval.");
    }
    installDirectory = this->installDirectory();
}

std::wstring DLPFFClient::installDirectory() const {
    quarl_util::AutoLock lock(&lock_);
    return installDirectory_;
}

void DLPFFClient::messageReceived(IPCConnection* connection, IPCMessageMarshallable* message) {
    if (message->typeCode() == DLPBrowserConfigurationMarshallable::kTypeCode) {
        const auto* configuration =
            dynamic_cast<const DLPBrowserConfigurationMarshallable*>(message);
        if (configuration != nullptr) {
            quarl_util::AutoLock lock(&lock_);
            // A null path reads as the null-string constant, which is empty.
            installDirectory_ = configuration->getInstallDirectoryPath();
            signals().set(kBrowserConfigurationSignal);
        }
        return;
    }
    DLPHTTPClient::messageReceived(connection, message);
}

void DLPFFClient::registerTypes(MarshallableTypeRegistrar* registrar) {
    DLPHTTPClient::registerTypes(registrar);
    registrar->registerType(DLPBrowserConfigurationMarshallable::kTypeCode,
                            &DLPBrowserConfigurationMarshallable::create);
}

}  // namespace quarl_dlp
