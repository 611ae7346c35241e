#include "tests/logging/TestLogServer.h"

#include <chrono>

#include "logging/IPCLoggerLevelMarshallable.h"
#include "logging/IPCLoggingConfigMarshallable.h"
#include "logging/IPCLoggingConfigRequestMarshallable.h"
#include "marshalling/MarshallableTypeRegistrar.h"

namespace quarl_test {

using quarl_communication_dataflow::MarshallableTypeRegistrar;

namespace {

std::unique_ptr<IPCLoggingConfigMarshallable> configurationOf(const TestLogServer::Levels& levels) {
    auto config = std::make_unique<IPCLoggingConfigMarshallable>();
    for (const auto& level : levels) {
        config->addLoggerLevel(level.first, level.second);
    }
    return config;
}

}  // namespace

TestLogServer::TestLogServer(std::wstring pipeName)
    : peer_(std::move(pipeName), [](MarshallableTypeRegistrar& r) {
          r.registerType(IPCLogStatementMarshallable::kTypeCode,
                         &MarshallableTypeRegistrar::factory<IPCLogStatementMarshallable>);
          r.registerType(IPCLoggingConfigRequestMarshallable::kTypeCode,
                         &MarshallableTypeRegistrar::factory<IPCLoggingConfigRequestMarshallable>);
      }) {
    peer_.setHandler([this](TestPeer& peer, size_t client, const IPCMessageMarshallable& message) {
        onMessage(peer, client, message);
    });
}

TestLogServer::~TestLogServer() {
    stop();
}

PipeStatus TestLogServer::start(std::optional<std::wstring> security) {
    return peer_.start(std::move(security));
}

void TestLogServer::stop() {
    resume();
    peer_.stop();
}

void TestLogServer::setConfiguration(Levels levels) {
    std::lock_guard<std::mutex> lock(lock_);
    configuration_ = std::move(levels);
}

void TestLogServer::setAnswerRequests(bool answer) {
    std::lock_guard<std::mutex> lock(lock_);
    answer_ = answer;
}

PipeStatus TestLogServer::pushConfiguration(size_t client, const Levels& levels) {
    return peer_.send(client, configurationOf(levels));
}

void TestLogServer::stall() {
    std::lock_guard<std::mutex> lock(lock_);
    stalled_ = true;
}

void TestLogServer::resume() {
    std::lock_guard<std::mutex> lock(lock_);
    stalled_ = false;
    changed_.notify_all();
}

void TestLogServer::onMessage(TestPeer& peer, size_t client,
                              const IPCMessageMarshallable& message) {
    Levels answer;
    bool sendAnswer = false;
    {
        std::unique_lock<std::mutex> lock(lock_);
        if (const auto* statement = dynamic_cast<const IPCLogStatementMarshallable*>(&message)) {
            statements_.push_back(*statement);
        } else if (message.typeCode() == IPCLoggingConfigRequestMarshallable::kTypeCode) {
            ++configRequests_;
            sendAnswer = answer_;
            answer = configuration_;
        }
        changed_.notify_all();
        changed_.wait(lock, [this] { return !stalled_; });
    }
    if (sendAnswer) {
        peer.send(client, configurationOf(answer));
    }
}

template <typename Predicate>
bool TestLogServer::waitUntil(DWORD timeoutMs, Predicate predicate) {
    std::unique_lock<std::mutex> lock(lock_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), predicate);
}

bool TestLogServer::waitForStatements(size_t count, DWORD timeoutMs) {
    return waitUntil(timeoutMs, [&] { return statements_.size() >= count; });
}

bool TestLogServer::waitForConfigRequests(size_t count, DWORD timeoutMs) {
    return waitUntil(timeoutMs, [&] { return configRequests_ >= count; });
}

std::vector<IPCLogStatementMarshallable> TestLogServer::statements() const {
    std::lock_guard<std::mutex> lock(lock_);
    return statements_;
}

std::vector<std::wstring> TestLogServer::statementTexts() const {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<std::wstring> texts;
    for (const auto& statement : statements_) {
        texts.push_back(statement.getLogMessage());
    }
    return texts;
}

size_t TestLogServer::configRequests() const {
    std::lock_guard<std::mutex> lock(lock_);
    return configRequests_;
}

std::vector<int> TestLogServer::receivedTypes() const {
    std::vector<int> types;
    for (const auto& received : peer_.received()) {
        types.push_back(received.message->typeCode());
    }
    return types;
}

}  // namespace quarl_test
