#include "agent/Agent.h"

#include <windows.h>

#include <chrono>
#include <optional>
#include <utility>

#include "agent/ContentDirectoryKeeper.h"
#include "agent/PipeSecurity.h"
#include "logging/LogLevel.h"

namespace quarl_agent {

namespace {

std::wstring fullPathOf(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length =
            GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return path;
        }
        if (length < full.size()) {
            full.resize(length);
            while (full.size() > 3 && full.back() == L'\\') {
                full.pop_back();
            }
            return full;
        }
        full.resize(length + 1);
    }
    return path;
}

}  // namespace

std::wstring Agent::defaultContentDirectory() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring path = length > 0 && length <= MAX_PATH ? std::wstring(temp, length) : L"C:\\";
    if (path.back() != L'\\') {
        path += L'\\';
    }
    return path + L"DLPContent";
}

std::wstring Agent::defaultInstallDirectory() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::wstring();
        }
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const size_t separator = path.rfind(L'\\');
    return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

Agent::Agent(Settings settings, std::unique_ptr<ContentScanner> scanner)
    : settings_(std::move(settings)),
      scanner_(std::move(scanner)),
      levels_(settings_.policyFile, log_) {
    if (settings_.contentDirectory.empty()) {
        settings_.contentDirectory = defaultContentDirectory();
    }
    // The clients write into the directory the agent names, from their own
    // working directory: it is always sent as a full path.
    settings_.contentDirectory = fullPathOf(settings_.contentDirectory);
    if (settings_.installDirectory.empty()) {
        settings_.installDirectory = defaultInstallDirectory();
    }
    settings_.connectorLimits.frameBudget = &frameBudget_;
    settings_.logLimits.frameBudget = &frameBudget_;
}

Agent::~Agent() {
    stop();
}

bool Agent::start(std::wstring& error) {
    log_.setEcho(settings_.echo);
    if (!settings_.logFile.empty() && !log_.open(settings_.logFile, settings_.logRotateBytes)) {
        error = L"the log file \"" + settings_.logFile + L"\" cannot be opened";
        return false;
    }
    if (!settings_.decisionsFile.empty() && !decisions_.open(settings_.decisionsFile)) {
        error = L"the decisions file \"" + settings_.decisionsFile + L"\" cannot be opened";
        return false;
    }
    if (!levels_.load(error)) {
        return false;
    }
    if (!scanner_) {
        if (settings_.makeScanner) {
            scanner_ = settings_.makeScanner(log_, error);
        } else {
            error = L"no scanner";
        }
        if (!scanner_) {
            return false;
        }
    }
    if (!ContentDirectoryKeeper::create(settings_.contentDirectory, error)) {
        return false;
    }
    if (!startForwarding(error)) {
        return false;
    }
    const std::wstring security = agentPipeSecurity(settings_.asService);
    logServer_ = std::make_unique<LogServer>(settings_.logPipe, security, log_, levels_,
                                             settings_.logLimits);
    if (!logServer_->start(error)) {
        logServer_.reset();
        stop();
        return false;
    }
    ConnectorServer::Settings connector;
    connector.pipePath = settings_.connectorPipe;
    connector.security = security;
    connector.contentDirectory = settings_.contentDirectory;
    connector.installDirectory = settings_.installDirectory;
    connector.keepContentDirectory = settings_.keepContentDirectory;
    connector.maxOpenSessions = settings_.maxOpenSessions;
    connector.limits = settings_.connectorLimits;
    connector.stopScanWaitMs = settings_.stopScanWaitMs;
    connector.identifyClientForTesting = settings_.identifyClientForTesting;
    connector.contentCheckPeriodMs = settings_.contentCheckPeriodMs;
    connector_ = std::make_unique<ConnectorServer>(connector, *scanner_, decisions_, log_);
    if (!connector_->start(error)) {
        connector_.reset();
        stop();
        return false;
    }
    if (!startContentAnalysis(error)) {
        stop();
        return false;
    }
    freeSpace_.push_back(std::make_unique<FreeSpaceWatch>(
        settings_.contentDirectory, L"content folder", settings_.contentFreeSpaceBytes, log_));
    if (!settings_.logFile.empty()) {
        const std::wstring logPath = fullPathOf(settings_.logFile);
        const size_t separator = logPath.rfind(L'\\');
        freeSpace_.push_back(std::make_unique<FreeSpaceWatch>(
            separator == std::wstring::npos ? logPath : logPath.substr(0, separator + 1), L"log",
            settings_.logFreeSpaceBytes, log_));
    }
    freeSpaceStop_ = false;
    freeSpaceWatcher_ = std::thread([this] { watchFreeSpace(); });
    log_.record(quarl_util::LogLevel::kInfo, L"Agent started");
    return true;
}

bool Agent::startContentAnalysis(std::wstring& error) {
    if (settings_.contentAnalysis.pipePath.empty()) {
        return true;
    }
    ContentAnalysisServer::Settings ca = settings_.contentAnalysis;
    ca.frameBudget = &frameBudget_;
    if (ca.security.empty()) {
        ca.security = ContentAnalysisServer::pipeSecurity(settings_.contentAnalysisScope);
    }
    contentAnalysis_ = std::make_unique<ContentAnalysisServer>(ca, *scanner_, decisions_, log_);
    if (!contentAnalysis_->start(error)) {
        contentAnalysis_.reset();
        return false;
    }
    return true;
}

bool Agent::startForwarding(std::wstring& error) {
    if (settings_.forwardTarget.empty()) {
        return true;
    }
    SyslogForwarder::Settings forward;
    const std::optional<ForwardTarget> target =
        ForwardTarget::parse(settings_.forwardTarget, error);
    if (!target) {
        return false;
    }
    if (settings_.decisionsFile.empty()) {
        error = L"forwarding needs the decisions file";
        return false;
    }
    forward.target = *target;
    if (!settings_.forwardPin.empty()) {
        std::string problem;
        std::string pin;
        for (const wchar_t c : settings_.forwardPin) {
            pin += c < 0x80 ? static_cast<char>(c) : '?';  // never a digit by narrowing
        }
        forward.pin = quarl_util::CertificatePin::parse(pin, &problem);
        if (!forward.pin) {
            error = L"--forward-pin: " + std::wstring(problem.begin(), problem.end());
            return false;
        }
    }
    forward.spoolDirectory = settings_.forwardSpool.empty()
                                 ? fullPathOf(settings_.decisionsFile) + L".spool"
                                 : fullPathOf(settings_.forwardSpool);
    forward.spoolLimitBytes = settings_.forwardSpoolBytes;
    forwarder_ = std::make_unique<SyslogForwarder>(forward, log_);
    if (!forwarder_->start(error)) {
        forwarder_.reset();
        return false;
    }
    decisions_.forwardTo(forwarder_.get());
    return true;
}

void Agent::watchFreeSpace() {
    std::unique_lock<std::mutex> lock(freeSpaceLock_);
    do {
        for (const auto& watch : freeSpace_) {
            watch->check();
        }
    } while (!freeSpaceWake_.wait_for(lock, std::chrono::milliseconds(settings_.freeSpaceCheckMs),
                                      [this] { return freeSpaceStop_; }));
}

void Agent::stopWatchingFreeSpace() {
    {
        std::lock_guard<std::mutex> lock(freeSpaceLock_);
        freeSpaceStop_ = true;
    }
    freeSpaceWake_.notify_all();
    if (freeSpaceWatcher_.joinable()) {
        freeSpaceWatcher_.join();
    }
    freeSpace_.clear();
}

void Agent::stop() {
    const bool running = connector_ || logServer_ || contentAnalysis_;
    stopWatchingFreeSpace();
    if (contentAnalysis_) {
        contentAnalysis_->stop();
        contentAnalysis_.reset();
    }
    if (connector_) {
        connector_->stop();
        connector_.reset();
    }
    // Every decision is spooled by now: the sender sends what it can and ends.
    if (forwarder_) {
        decisions_.forwardTo(nullptr);
        forwarder_->stop();
        forwarder_.reset();
    }
    if (logServer_) {
        logServer_->stop();
        logServer_.reset();
    }
    if (running) {
        log_.record(quarl_util::LogLevel::kInfo, L"Agent stopped");
    }
}

size_t Agent::liveConnectorConnections() const {
    return connector_ ? connector_->liveConnections() : 0;
}

}  // namespace quarl_agent
