#include "agent/ConnectorSession.h"

#include <algorithm>
#include <utility>

#include "agent/AgentErrorCodes.h"
#include "agent/ContentFile.h"
#include "agent/KeptContent.h"
#include "dlp/ContentMask.h"
#include "dlp/DLPBrowserConfigurationMarshallable.h"
#include "dlp/DLPBrowserRequestMarshallable.h"
#include "dlp/DLPCloseSessionMarshallable.h"
#include "dlp/DLPConfigurationMarshallable.h"
#include "dlp/DLPOpenSessionMarshallable.h"
#include "dlp/DLPOpenSessionResponseMarshallable.h"
#include "dlp/DLPResponseMarshallable.h"
#include "dlp/HexCodec.h"
#include "ipc/IPCConnectMarshallable.h"
#include "ipc/IPCDisconnectMarshallable.h"
#include "logging/LogLevel.h"
#include "util/Date.h"
#include "util/Exception.h"
#include "util/SecureRandom.h"

namespace quarl_agent {

namespace LogLevel = quarl_util::LogLevel;

namespace {

bool equalIgnoringCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (towupper(a[i]) != towupper(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

ConnectorSession::ConnectorSession(ConnectorContext& context, size_t number, DWORD clientProcessId)
    : context_(context), number_(number), clientProcessId_(clientProcessId) {}

void ConnectorSession::closeFor(IPCServerConnection& connection, const std::wstring& what) {
    violation(connection, what);
}

std::wstring ConnectorSession::who() const {
    return L"Connector connection " + std::to_wstring(number_) + L" (process " +
           std::to_wstring(clientProcessId_) + L")";
}

void ConnectorSession::violation(IPCServerConnection& connection, const std::wstring& what) {
    if (!closed_.exchange(true)) {
        context_.log->record(LogLevel::kWarning, who() + L": " + what + L"; connection closed");
    }
    connection.close();
}

void ConnectorSession::frameDropped(IPCServerConnection& connection) {
    violation(connection, L"a pipe message that is not a valid frame");
}

void ConnectorSession::envelopeUndecodable(IPCServerConnection& connection) {
    violation(connection, L"a message that cannot be decoded");
}

void ConnectorSession::readerEnded(IPCServerConnection&, PipeStatus) {
    context_.log->record(
        LogLevel::kFine,
        who() + L" ended with " + std::to_wstring(sessions_.size()) + L" session(s) open");
    sessions_.clear();
}

void ConnectorSession::messageReceived(IPCServerConnection& connection,
                                       std::unique_ptr<IPCMessageMarshallable> message) {
    if (closed_) {
        return;
    }
    noteMessage();
    const int16_t type = message->typeCode();
    if (type == IPCConnectMarshallable::kTypeCode) {
        if (connected_) {
            violation(connection, L"a second connect message");
            return;
        }
        onConnect(connection);
        return;
    }
    if (!connected_) {
        violation(connection,
                  L"message type " + std::to_wstring(type) + L" before the connect message");
        return;
    }
    switch (type) {
        case IPCDisconnectMarshallable::kTypeCode:
            context_.log->record(LogLevel::kFine, who() + L": disconnect message");
            closed_ = true;
            connection.close();
            break;
        case DLPOpenSessionMarshallable::kTypeCode:
            onOpenSession(connection, *message);
            break;
        case DLPCloseSessionMarshallable::kTypeCode:
            onCloseSession(*message);
            break;
        case DLPBrowserRequestMarshallable::kTypeCode:
            onBrowserRequest(connection,
                             static_cast<const DLPBrowserRequestMarshallable&>(*message));
            break;
        default:
            violation(connection, L"unexpected message type " + std::to_wstring(type));
            break;
    }
}

void ConnectorSession::onConnect(IPCServerConnection& connection) {
    connected_ = true;
    ServerPipeConnection::ClientToken token;
    if (!context_.identify(connection, token)) {
        violation(connection, L"its user cannot be read from its token");
        return;
    }
    owners_ = {token.user};
    if (!token.defaultOwner.empty() && token.defaultOwner != token.user) {
        owners_.push_back(token.defaultOwner);
    }
    key_.clear();
    while (key_.size() < kKeyBytes) {
        const uint32_t word = quarl_util::secureRandom32();
        for (int i = 0; i < 4 && key_.size() < kKeyBytes; ++i) {
            key_.push_back(static_cast<uint8_t>(word >> (8 * i)));
        }
    }
    // The random source reports no failure but gives zeros then: a key of
    // sixteen zero bytes would leave the content unmasked.
    if (std::all_of(key_.begin(), key_.end(), [](uint8_t b) { return b == 0; })) {
        violation(connection, L"no random key could be made");
        return;
    }
    keyText_ = quarl_dlp::hexEncode(key_);

    auto configuration = std::make_unique<DLPConfigurationMarshallable>();
    configuration->setKey(keyText_);
    configuration->setFileDirectory(context_.contentDirectory);
    auto browser = std::make_unique<DLPBrowserConfigurationMarshallable>();
    browser->setInstallDirectoryPath(context_.installDirectory);
    if (!delivered(connection, connection.send(std::move(configuration)), L"its configuration") ||
        !delivered(connection, connection.send(std::move(browser)), L"its configuration")) {
        return;
    }
    context_.log->record(LogLevel::kFine, who() + L": connected");
}

void ConnectorSession::onOpenSession(IPCServerConnection& connection,
                                     const IPCMessageMarshallable& message) {
    const auto& open = static_cast<const DLPOpenSessionMarshallable&>(message);
    if (sessions_.size() >= context_.maxOpenSessions) {
        violation(connection, L"more than " + std::to_wstring(context_.maxOpenSessions) +
                                  L" sessions open at once");
        return;
    }
    const std::wstring id = context_.sessionPrefix + L"-" + std::to_wstring(++context_.nextSession);
    sessions_.insert(id);
    auto response = std::make_unique<DLPOpenSessionResponseMarshallable>();
    response->setRequestID(open.getRequestID());
    response->setSessionID(id);
    delivered(connection, connection.send(std::move(response)), L"a session ID");
}

void ConnectorSession::onCloseSession(const IPCMessageMarshallable& message) {
    const auto& close = static_cast<const DLPCloseSessionMarshallable&>(message);
    if (sessions_.erase(close.getSessionID()) == 0) {
        context_.log->record(
            LogLevel::kWarning,
            who() + L": close of a session it did not open: \"" + close.getSessionID() + L"\"");
    }
}

ScanDecision ConnectorSession::decide(const DLPBrowserRequestMarshallable& request,
                                      bool knownSession) {
    // Before anything is opened: a session of another connection names
    // content that is not this client's to have read or deleted.
    if (!knownSession) {
        return ScanDecision{ScanDecision::kBlock, AgentErrorCode::kUnknownSession,
                            L"unknown session"};
    }
    BrowserScanRequest scan;
    scan.url = request.getURL();
    scan.sessionID = request.getSessionID();
    scan.requestID = request.getRequestID();
    if (request.getContent() == nullptr) {
        return context_.scanner->scan(scan, nullptr);
    }
    return scanContent(request, scan);
}

ScanDecision ConnectorSession::scanContent(const DLPBrowserRequestMarshallable& request,
                                           BrowserScanRequest& scan) {
    const DLPContentMarshallable& content = *request.getContent();
    scan.contentName = content.getContentName();
    scan.isComplete = content.getIsComplete();
    const std::wstring& path = content.getContentPath();
    if (!equalIgnoringCase(content.getKey(), keyText_)) {
        context_.log->record(LogLevel::kWarning,
                             who() + L": request " + std::to_wstring(scan.requestID) +
                                 L" names another key than its connection's; the "
                                 L"connection's key is used");
    }
    std::unique_ptr<ContentFile> file;
    std::wstring reason;
    const ContentFile::Expected expected{context_.contentDirectoryFinalPath, owners_};
    const ContentFile::Opened opened = ContentFile::open(
        path, expected, quarl_dlp::ContentMask(key_), &context_.abortScans, file, reason);
    if (opened != ContentFile::Opened::Ok) {
        const bool refused = opened == ContentFile::Opened::Refused;
        context_.log->record(LogLevel::kWarning,
                             who() + L": request " + std::to_wstring(scan.requestID) +
                                 (refused ? L": content refused, " : L": content unavailable, ") +
                                 reason + L": \"" + path + L"\"");
        // Another user's file gets the answer of a missing one: the code
        // tells the client nothing about names that are not its own.
        return ScanDecision{
            ScanDecision::kBlock,
            refused ? AgentErrorCode::kContentRefused : AgentErrorCode::kContentUnavailable,
            (refused ? L"content refused: " : L"content unavailable: ") + reason};
    }
    ScanDecision decision;
    try {
        decision = context_.scanner->scan(scan, file.get());
    } catch (const quarl_util::Exception& e) {
        decision = ScanDecision{ScanDecision::kBlock, AgentErrorCode::kScannerFailed,
                                L"scanner failed: " + e.getMessage()};
    } catch (const std::exception&) {
        decision =
            ScanDecision{ScanDecision::kBlock, AgentErrorCode::kScannerFailed, L"scanner failed"};
    }
    keepCopy(*file, path);
    if (!file->remove()) {
        context_.log->record(LogLevel::kWarning,
                             who() + L": content file not deleted: \"" + path + L"\"");
    }
    return decision;
}

namespace {

// Counts one browser request as in flight for as long as it lives.
class ScanInFlight {
  public:
    explicit ScanInFlight(ConnectorContext& context) : context_(context) {
        std::lock_guard<std::mutex> lock(context_.scansLock);
        ++context_.scansInFlight;
    }
    ScanInFlight(const ScanInFlight&) = delete;
    ScanInFlight& operator=(const ScanInFlight&) = delete;
    ~ScanInFlight() {
        {
            std::lock_guard<std::mutex> lock(context_.scansLock);
            --context_.scansInFlight;
        }
        context_.scansChanged.notify_all();
    }

  private:
    ConnectorContext& context_;
};

}  // namespace

void ConnectorSession::keepCopy(ContentFile& file, const std::wstring& path) {
    if (context_.keepContentDirectory.empty()) {
        return;
    }
    // The last component only: the text may spell the folder another way.
    const std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
    std::wstring reason;
    if (!KeptContent::keep(file.handle(), context_.keepContentDirectory, name, keyText_, reason)) {
        context_.log->record(LogLevel::kWarning, who() + L": content not kept: " + reason);
    }
}

std::wstring ConnectorSession::recordedUrl(const std::wstring& url) {
    try {
        return context_.scanner->recordedUrl(url);
    } catch (const std::exception&) {
        // quarl_util::Exception too.
    }
    // Nothing could say the URL is harmless.
    return L"[redacted]";
}

void ConnectorSession::onBrowserRequest(IPCServerConnection& connection,
                                        const DLPBrowserRequestMarshallable& request) {
    const ScanInFlight inFlight(context_);
    const Busy busy(*this);
    const bool knownSession = sessions_.count(request.getSessionID()) != 0;
    if (!knownSession) {
        context_.log->record(LogLevel::kWarning, who() + L": request " +
                                                     std::to_wstring(request.getRequestID()) +
                                                     L" in a session it did not open: \"" +
                                                     request.getSessionID() + L"\"");
    }
    if (context_.stopping) {
        closeUnanswered(connection, request.getRequestID());
        return;
    }
    const ScanDecision decision = decide(request, knownSession);
    if (context_.abortScans) {
        closeUnanswered(connection, request.getRequestID());
        return;
    }

    DecisionLog::Record record;
    record.timeMs = quarl_util::Date::nowMilliseconds();
    record.connection = number_;
    record.clientProcess = clientProcessId_;
    record.session = request.getSessionID();
    record.requestID = request.getRequestID();
    if (decision.decisionLine.empty()) {
        record.url = recordedUrl(request.getURL());
    }
    record.action = decision.action;
    record.errorCode = decision.errorCode;
    record.decision = decision.text;
    record.engineDecision = decision.decisionLine;
    record.ruleIds = decision.ruleIds;
    context_.decisions->write(record);

    auto response = std::make_unique<DLPResponseMarshallable>();
    response->setRequestID(request.getRequestID());
    response->setAction(decision.action);
    response->setErrorCode(decision.errorCode);
    delivered(connection, connection.send(std::move(response)),
              L"the response to request " + std::to_wstring(request.getRequestID()));
}

void ConnectorSession::closeUnanswered(IPCServerConnection& connection, int32_t requestID) {
    if (!closed_.exchange(true)) {
        context_.log->record(LogLevel::kInfo, who() + L": request " + std::to_wstring(requestID) +
                                                  L" not answered, the agent is stopping; "
                                                  L"connection closed");
    }
    connection.close();
}

bool ConnectorSession::delivered(IPCServerConnection& connection, PipeStatus status,
                                 const std::wstring& what) {
    if (status == PipeStatus::TimedOut) {
        // The connection is closed already; the record says why.
        violation(connection, what + L" not read within the write time-out");
    } else if (status != PipeStatus::Success) {
        context_.log->record(LogLevel::kFine, who() + L": " + what + L" not delivered");
    }
    return status == PipeStatus::Success;
}

}  // namespace quarl_agent
