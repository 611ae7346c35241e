#include "agent/ConnectorServer.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "agent/ContentFile.h"
#include "dlp/DLPBrowserRequestMarshallable.h"
#include "dlp/DLPCloseSessionMarshallable.h"
#include "dlp/DLPContentMarshallable.h"
#include "dlp/DLPOpenSessionMarshallable.h"
#include "dlp/HexCodec.h"
#include "logging/LogLevel.h"
#include "util/SecureRandom.h"

namespace quarl_agent {

ConnectorServer::ConnectorServer(Settings settings, ContentScanner& scanner, DecisionLog& decisions,
                                 AgentLog& log)
    : settings_(std::move(settings)),
      contentKeeper_(settings_.contentDirectory, settings_.contentCheckPeriodMs, log) {
    context_.contentDirectory = settings_.contentDirectory;
    context_.installDirectory = settings_.installDirectory;
    context_.keepContentDirectory = settings_.keepContentDirectory;
    context_.maxOpenSessions = settings_.maxOpenSessions;
    context_.scanner = &scanner;
    context_.decisions = &decisions;
    context_.log = &log;
    context_.identify =
        settings_.identifyClientForTesting
            ? settings_.identifyClientForTesting
            : [](IPCServerConnection& connection, ServerPipeConnection::ClientToken& token) {
                  return connection.clientToken(token);
              };
    const uint32_t prefix = quarl_util::secureRandom32();
    const uint8_t bytes[4] = {static_cast<uint8_t>(prefix), static_cast<uint8_t>(prefix >> 8),
                              static_cast<uint8_t>(prefix >> 16),
                              static_cast<uint8_t>(prefix >> 24)};
    context_.sessionPrefix = L"S" + quarl_dlp::hexEncode(bytes, sizeof bytes);

    IPCServerConnection::registerIPCTypes(registrar_);
    registrar_.registerType(DLPOpenSessionMarshallable::kTypeCode,
                            &DLPOpenSessionMarshallable::create);
    registrar_.registerType(DLPCloseSessionMarshallable::kTypeCode,
                            &DLPCloseSessionMarshallable::create);
    registrar_.registerType(DLPBrowserRequestMarshallable::kTypeCode,
                            &DLPBrowserRequestMarshallable::create);
    registrar_.registerType(DLPContentMarshallable::kTypeCode, &DLPContentMarshallable::create);
}

ConnectorServer::~ConnectorServer() {
    stop();
}

bool ConnectorServer::start(std::wstring& error) {
    context_.contentDirectoryFinalPath =
        ContentFile::finalDirectoryPath(settings_.contentDirectory);
    if (context_.contentDirectoryFinalPath.empty()) {
        error = L"the content directory \"" + settings_.contentDirectory + L"\" cannot be opened";
        return false;
    }
    listener_ = std::make_unique<PipeListener>(
        settings_.pipePath, settings_.security, registrar_,
        [this](size_t number, DWORD clientProcessId) {
            return std::make_unique<ConnectorSession>(context_, number, clientProcessId);
        },
        *context_.log, settings_.limits);
    const PipeStatus status = listener_->start();
    if (status != PipeStatus::Success) {
        listener_.reset();
        error = L"the pipe " + settings_.pipePath +
                L" cannot be created (another agent may be running, or this account may "
                L"not create it with its owner)";
        return false;
    }
    watcher_ = std::thread([this] { keepContentDirectory(); });
    context_.log->record(quarl_util::LogLevel::kInfo, L"Connector serving " + settings_.pipePath +
                                                          L", content directory " +
                                                          context_.contentDirectoryFinalPath);
    return true;
}

void ConnectorServer::keepContentDirectory() {
    const auto period =
        std::chrono::milliseconds(std::max<DWORD>(settings_.contentCheckPeriodMs, 1));
    std::unique_lock<std::mutex> lock(watcherLock_);
    while (!watcherWake_.wait_for(lock, period, [this] { return watcherStop_; })) {
        contentKeeper_.heal(GetTickCount64());
    }
}

void ConnectorServer::stop() {
    {
        std::lock_guard<std::mutex> lock(watcherLock_);
        watcherStop_ = true;
    }
    watcherWake_.notify_all();
    if (watcher_.joinable()) {
        watcher_.join();
    }
    context_.stopping = true;
    if (!listener_) {
        return;
    }
    listener_->stopAccepting();
    {
        std::unique_lock<std::mutex> lock(context_.scansLock);
        if (!context_.scansChanged.wait_for(lock,
                                            std::chrono::milliseconds(settings_.stopScanWaitMs),
                                            [this] { return context_.scansInFlight == 0; })) {
            context_.log->record(quarl_util::LogLevel::kWarning,
                                 L"Connector stopping: " + std::to_wstring(context_.scansInFlight) +
                                     L" request(s) not scanned within " +
                                     std::to_wstring(settings_.stopScanWaitMs) +
                                     L" ms are closed unanswered (their clients fail open)");
        }
    }
    // Also a request that began after the wait: it ends now, unanswered.
    context_.abortScans = true;
    listener_->stop();
    listener_.reset();
}

size_t ConnectorServer::liveConnections() const {
    return listener_ ? listener_->liveConnections() : 0;
}

}  // namespace quarl_agent
