#include "tests/dlp/TestAgent.h"

#include <chrono>
#include <memory>
#include <utility>

#include "dlp/ContentMask.h"
#include "dlp/DLPBrowserConfigurationMarshallable.h"
#include "dlp/DLPCloseSessionMarshallable.h"
#include "dlp/DLPConfigurationMarshallable.h"
#include "dlp/DLPOpenSessionMarshallable.h"
#include "dlp/DLPOpenSessionResponseMarshallable.h"
#include "dlp/DLPResponseMarshallable.h"
#include "dlp/HexCodec.h"
#include "ipc/IPCConnectMarshallable.h"
#include "marshalling/MarshallableConstants.h"
#include "util/ScopedHandle.h"

namespace quarl_test {

using quarl_communication_dataflow::MarshallableConstants;
using quarl_communication_dataflow::MarshallableTypeRegistrar;
using quarl_dlp::ScanVerdict;

namespace {

// A response as an agent of version 9000000 writes it: no errorCode.
class LegacyResponse : public DLPResponseMarshallable {
  public:
    int32_t version() const override { return 9000000; }
    int32_t writeObject(int32_t lower, int32_t upper) override {
        const int32_t afterLength = IPCMessageMarshallable::writeObject(lower, upper);
        writeInt(getRequestID(), -1, -1);
        writeInt(getAction(), -1, -1);
        patchLength(afterLength);
        return afterLength;
    }
};

const std::wstring& textOrNull(const std::optional<std::wstring>& text) {
    return text ? *text : MarshallableConstants::nullString();
}

}  // namespace

std::optional<std::vector<uint8_t>> readContentFile(const std::wstring& path,
                                                    const std::wstring& hexKey) {
    quarl_util::ScopedHandle file(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.isValid()) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    const auto key = quarl_dlp::hexDecode(hexKey);
    const quarl_dlp::ContentMask mask =
        key ? quarl_dlp::ContentMask(*key) : quarl_dlp::ContentMask();
    mask.apply(bytes.data(), bytes.size(), 0);
    return bytes;
}

TestAgent::TestAgent(std::wstring pipeName, Script script)
    : peer_(std::move(pipeName),
            [](MarshallableTypeRegistrar& r) {
                r.registerType(DLPOpenSessionMarshallable::kTypeCode,
                               &DLPOpenSessionMarshallable::create);
                r.registerType(DLPCloseSessionMarshallable::kTypeCode,
                               &DLPCloseSessionMarshallable::create);
                r.registerType(DLPBrowserRequestMarshallable::kTypeCode,
                               &DLPBrowserRequestMarshallable::create);
                r.registerType(DLPContentMarshallable::kTypeCode, &DLPContentMarshallable::create);
            }),
      script_(std::move(script)) {
    peer_.setHandler([this](TestPeer&, size_t client, const IPCMessageMarshallable& message) {
        handle(client, message);
    });
}

TestAgent::~TestAgent() {
    stop();
}

PipeStatus TestAgent::start(std::optional<std::wstring> security) {
    return peer_.start(std::move(security));
}
void TestAgent::stop() {
    peer_.stop();
}

void TestAgent::setScript(Script script) {
    std::lock_guard<std::mutex> lock(lock_);
    script_ = std::move(script);
}

TestAgent::Script TestAgent::script() const {
    std::lock_guard<std::mutex> lock(lock_);
    return script_;
}

std::vector<TestAgent::Scan> TestAgent::scans() const {
    std::lock_guard<std::mutex> lock(lock_);
    return scans_;
}

bool TestAgent::waitForScans(size_t count, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return scans_.size() >= count; });
}

std::vector<std::wstring> TestAgent::closedSessions() const {
    std::lock_guard<std::mutex> lock(lock_);
    return closedSessions_;
}

bool TestAgent::waitForClosedSessions(size_t count, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return closedSessions_.size() >= count; });
}

size_t TestAgent::openSessionRequests() const {
    std::lock_guard<std::mutex> lock(lock_);
    return openSessionRequests_;
}

bool TestAgent::waitForOpenSessionRequests(size_t count, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return openSessionRequests_ >= count; });
}

PipeStatus TestAgent::sendConfiguration(size_t client, const std::optional<std::wstring>& key,
                                        const std::optional<std::wstring>& fileDirectory) {
    auto configuration = std::make_unique<DLPConfigurationMarshallable>();
    configuration->setKey(textOrNull(key));
    configuration->setFileDirectory(textOrNull(fileDirectory));
    return peer_.send(client, std::move(configuration));
}

PipeStatus TestAgent::sendBrowserConfiguration(
    size_t client, const std::optional<std::wstring>& installDirectory) {
    auto configuration = std::make_unique<DLPBrowserConfigurationMarshallable>();
    configuration->setInstallDirectoryPath(textOrNull(installDirectory));
    return peer_.send(client, std::move(configuration));
}

void TestAgent::handle(size_t client, const IPCMessageMarshallable& message) {
    const Script current = script();
    switch (message.typeCode()) {
        case IPCConnectMarshallable::kTypeCode:
            onConnect(client, current);
            break;
        case DLPOpenSessionMarshallable::kTypeCode:
            onOpenSession(client, message, current);
            break;
        case DLPCloseSessionMarshallable::kTypeCode: {
            const auto& close = static_cast<const DLPCloseSessionMarshallable&>(message);
            std::lock_guard<std::mutex> lock(lock_);
            closedSessions_.push_back(close.getSessionID());
            changed_.notify_all();
            break;
        }
        case DLPBrowserRequestMarshallable::kTypeCode:
            onBrowserRequest(client, static_cast<const DLPBrowserRequestMarshallable&>(message),
                             current);
            break;
        default:
            break;
    }
}

void TestAgent::onConnect(size_t client, const Script& script) {
    if (script.configurations == Configurations::DropBeforeAny) {
        peer_.close(client);
        return;
    }
    const bool client1 = script.configurations == Configurations::ClientThenBrowser ||
                         script.configurations == Configurations::ClientOnly ||
                         script.configurations == Configurations::ClientThenDrop;
    const bool browserFirst = script.configurations == Configurations::BrowserThenClient ||
                              script.configurations == Configurations::BrowserOnly;
    if (browserFirst) {
        sendBrowserConfiguration(client, script.installDirectory);
    }
    if (client1 || script.configurations == Configurations::BrowserThenClient) {
        sendConfiguration(client, script.key, script.fileDirectory);
    }
    if (script.configurations == Configurations::ClientThenBrowser) {
        sendBrowserConfiguration(client, script.installDirectory);
    }
    if (script.configurations == Configurations::ClientThenDrop) {
        peer_.close(client);
    }
}

void TestAgent::onOpenSession(size_t client, const IPCMessageMarshallable& message,
                              const Script& script) {
    const auto& open = static_cast<const DLPOpenSessionMarshallable&>(message);
    std::wstring id;
    {
        std::lock_guard<std::mutex> lock(lock_);
        ++openSessionRequests_;
        id = script.sessionID ? *script.sessionID : L"S" + std::to_wstring(++nextSession_);
        changed_.notify_all();
    }
    if (script.sessionAnswerDelayMs != 0) {
        Sleep(script.sessionAnswerDelayMs);
    }
    auto answer = [&](int32_t requestID, const std::wstring& sessionID) {
        auto response = std::make_unique<DLPOpenSessionResponseMarshallable>();
        response->setRequestID(requestID);
        response->setSessionID(sessionID);
        peer_.send(client, std::move(response));
    };
    switch (script.session) {
        case SessionAnswer::WithID:
            answer(open.getRequestID(), id);
            break;
        case SessionAnswer::Empty:
            answer(open.getRequestID(), L"");
            break;
        case SessionAnswer::Null:
            answer(open.getRequestID(), MarshallableConstants::nullString());
            break;
        case SessionAnswer::OtherRequestFirst:
            answer(open.getRequestID() + 1, L"wrong");
            answer(open.getRequestID(), id);
            break;
        case SessionAnswer::OtherRequestOnly:
            answer(open.getRequestID() + 1, L"wrong");
            break;
        case SessionAnswer::None:
            break;
        case SessionAnswer::DropConnection:
            peer_.close(client);
            break;
    }
}

PipeStatus TestAgent::sendResponse(size_t client, int32_t requestID, ScanVerdict verdict) {
    auto response = std::make_unique<DLPResponseMarshallable>();
    response->setRequestID(requestID);
    response->setAction(verdict.action);
    response->setErrorCode(verdict.errorCode);
    return peer_.send(client, std::move(response));
}

void TestAgent::onBrowserRequest(size_t client, const DLPBrowserRequestMarshallable& request,
                                 const Script& script) {
    Scan scan;
    scan.client = client;
    scan.requestID = request.getRequestID();
    scan.sessionID = request.getSessionID();
    scan.url = request.getURL();
    if (const DLPContentMarshallable* content = request.getContent()) {
        scan.hasContent = true;
        scan.contentName = content->getContentName();
        scan.contentPath = content->getContentPath();
        scan.key = content->getKey();
        scan.isComplete = content->getIsComplete();
        scan.content = readContentFile(scan.contentPath, scan.key);
        scan.kept = script.keepContent && script.keepContent(request);
        if (!scan.kept) {
            DeleteFileW(scan.contentPath.c_str());
        }
    }
    scan.verdict = script.verdict ? script.verdict(request) : ScanVerdict{0, 0};
    const int32_t requestID = scan.requestID;
    const ScanVerdict verdict = scan.verdict;
    {
        // Recorded before the answer goes out, so a client that has its
        // verdict finds the agent's record. Moved, not copied: a second copy
        // of each scan's content, freed while the records stay, fragments the
        // heap, and Wine's allocator then walks a long free list on every
        // allocation of the process (the client's included, in benchmarks).
        std::lock_guard<std::mutex> lock(lock_);
        scans_.push_back(std::move(scan));
        changed_.notify_all();
    }
    switch (script.scan) {
        case ScanAnswer::Matching:
            sendResponse(client, requestID, verdict);
            break;
        case ScanAnswer::OtherRequestFirst:
            sendResponse(client, requestID + 1, ScanVerdict{1, 99});
            sendResponse(client, requestID, verdict);
            break;
        case ScanAnswer::Legacy: {
            auto response = std::make_unique<LegacyResponse>();
            response->setRequestID(requestID);
            response->setAction(verdict.action);
            response->setErrorCode(verdict.errorCode);  // not written
            peer_.send(client, std::move(response));
            break;
        }
        case ScanAnswer::None:
            break;
        case ScanAnswer::DropConnection:
            peer_.close(client);
            break;
        case ScanAnswer::Configuration:
            sendConfiguration(client, script.key, script.fileDirectory);
            break;
        case ScanAnswer::MatchingThenDrop:
            sendResponse(client, requestID, verdict);
            peer_.close(client);
            break;
    }
}

}  // namespace quarl_test
