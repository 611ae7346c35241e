#include "logging/IPCLoggerController.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ipc/IPCDisconnectMarshallable.h"
#include "tests/ipc/RawPipeServer.h"
#include "tests/logging/TestLogServer.h"
#include "tests/support/DebugCapture.h"
#include "tests/support/Eventually.h"
#include "util/DebugOutput.h"
#include "util/ScopedHandle.h"

namespace {

using quarl_test::DebugCapture;

using quarl_test::RawPipeServer;
using quarl_test::TestLogServer;

constexpr DWORD kDeadlineMs = 10000;  // only a hang reaches it
constexpr DWORD kShortIdleMs = 300;   // idle time-out for the tests that wait for it
constexpr uint32_t kStartTick = 1000000;
const std::wstring kFirefox = L"Firefox.FirefoxClient";

std::wstring uniqueName(const wchar_t* label) {
    static std::atomic<int> counter{0};
    return L"quarl-log-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter) + L"-" + label;
}

using quarl_test::eventually;

class IPCLoggerControllerTest : public ::testing::Test {
  protected:
    void SetUp() override { handlesAtStart_ = quarl_util::ScopedHandle::openCountForTesting(); }
    void TearDown() override {
        controller_.reset();
        server_.reset();
        EXPECT_EQ(quarl_util::ScopedHandle::openCountForTesting(), handlesAtStart_)
            << "kernel handles leaked";
    }

    void startServer() {
        server_ = std::make_unique<TestLogServer>(name_);
        ASSERT_EQ(server_->start(), PipeStatus::Success);
    }
    void makeController(DWORD idleMs = 60000) {
        IPCLoggerController::Options options;
        options.pipeName = name_;
        options.idleTimeoutMs = idleMs;
        options.ticks = [this] { return ticks_.load(); };
        controller_ = std::make_unique<IPCLoggerController>(std::move(options));
    }
    void log(const std::wstring& logger, int level, const std::wstring& message, int line = 1) {
        controller_->log(logger, level, message.c_str(), L"src/Channel.cpp", line);
    }

    DebugCapture capture_;
    const std::wstring name_ = uniqueName(L"server");
    std::atomic<uint32_t> ticks_{kStartTick};
    std::unique_ptr<TestLogServer> server_;
    std::unique_ptr<IPCLoggerController> controller_;
    long handlesAtStart_ = 0;
};

TEST_F(IPCLoggerControllerTest, DefaultThresholdQueuesInfoButNotFine) {
    makeController();  // no server: nothing leaves the queue
    EXPECT_FALSE(controller_->isLoggable(kFirefox, 2));
    EXPECT_TRUE(controller_->isLoggable(kFirefox, 3));
    log(kFirefox, 2, L"fine");
    log(kFirefox, 3, L"info");
    EXPECT_EQ(controller_->queuedMessagesForTesting(), std::vector<std::wstring>{L"info"});
}

TEST_F(IPCLoggerControllerTest, KeepsTheNewestThirtyWhileTheServerIsAbsent) {
    makeController();
    std::vector<std::wstring> expected;
    for (int i = 0; i < 31; ++i) {
        log(kFirefox, 3, L"statement " + std::to_wstring(i));
        if (i > 0) {
            expected.push_back(L"statement " + std::to_wstring(i));
        }
    }
    // Each statement woke the sender, whose connect failed: they stay queued.
    EXPECT_TRUE(eventually([&] {
        return capture_.countStartingWith(L"Error connecting to IPC server: " + name_) >= 1;
    }));
    EXPECT_EQ(controller_->queuedMessagesForTesting(), expected);
}

// A log server whose pipe has no owner (created without security
// attributes) is not the agent's: the controller's connect fails as with no
// server, and the statements stay queued. (On Windows a standard user cannot
// forge the agent's owner either; Wine would let it, see TrustedPipeOwner.)
TEST_F(IPCLoggerControllerTest, AnImpostorLogServerIsAFailedConnectAndGetsNothing) {
    server_ = std::make_unique<TestLogServer>(name_);
    ASSERT_EQ(server_->start(std::nullopt), PipeStatus::Success);
    makeController();
    log(kFirefox, 3, L"secret");
    EXPECT_TRUE(eventually([&] {
        return capture_.countStartingWith(L"Error connecting to IPC server: " + name_ +
                                          L": pipe has no owner") >= 1;
    }));
    EXPECT_EQ(controller_->queuedMessagesForTesting(), std::vector<std::wstring>{L"secret"});
    EXPECT_EQ(server_->statements().size(), 0u);
    EXPECT_EQ(server_->configRequests(), 0u);
}

TEST_F(IPCLoggerControllerTest, ForwardsEveryFieldAndTheExceptionFormWithoutASpace) {
    startServer();
    makeController();
    log(kFirefox, 3, L"plain", 41);
    controller_->log(kFirefox, 6, L"Message : failed", quarl_util::Exception(L"boom"), L"x.cpp", 0);
    ASSERT_TRUE(server_->waitForStatements(2, kDeadlineMs));
    const auto statements = server_->statements();
    EXPECT_EQ(statements[0].getLoggerName(), kFirefox);
    EXPECT_EQ(statements[0].getLogLevel(), 3);
    EXPECT_EQ(statements[0].getProcessID(), static_cast<int32_t>(GetCurrentProcessId()));
    EXPECT_EQ(statements[0].getThreadID(), static_cast<int32_t>(GetCurrentThreadId()));
    EXPECT_EQ(statements[0].getLogMessage(), L"plain");
    EXPECT_TRUE(statements[0].getLogSourceFileInfo());
    EXPECT_EQ(statements[0].getSourceFile(), L"src/Channel.cpp");
    EXPECT_EQ(statements[0].getLineNumber(), 41);
    EXPECT_EQ(statements[1].getLogMessage(), L"Message : failed[boom]");
    EXPECT_EQ(statements[1].getLogLevel(), 6);
    EXPECT_EQ(statements[1].getLineNumber(), 0);
}

TEST_F(IPCLoggerControllerTest, AppliesPerLoggerAndDefaultThresholdsAndAnEmptyOneRestoresThree) {
    startServer();
    server_->setConfiguration({{kFirefox, 5}, {L"DefaultLevel", 1}});
    makeController();  // asks for the configuration at once
    ASSERT_TRUE(server_->waitForConfigRequests(1, kDeadlineMs));
    ASSERT_TRUE(eventually([&] { return controller_->isLoggable(L"Other", 1); }));

    for (int level = 0; level <= 6; ++level) {
        EXPECT_EQ(controller_->isLoggable(kFirefox, level), level >= 5) << level;
        EXPECT_EQ(controller_->isLoggable(L"Other", level), level >= 1) << level;
        log(kFirefox, level, kFirefox + L" " + std::to_wstring(level));
        log(L"Other", level, L"Other " + std::to_wstring(level));
    }
    ASSERT_TRUE(server_->waitForStatements(8, kDeadlineMs));
    EXPECT_EQ(server_->statementTexts(),
              (std::vector<std::wstring>{L"Other 1", L"Other 2", L"Other 3", L"Other 4",
                                         L"Firefox.FirefoxClient 5", L"Other 5",
                                         L"Firefox.FirefoxClient 6", L"Other 6"}));

    ASSERT_EQ(server_->pushConfiguration(0, {}), PipeStatus::Success);
    ASSERT_TRUE(eventually([&] { return !controller_->isLoggable(L"Other", 1); }));
    for (int level = 0; level <= 6; ++level) {
        EXPECT_EQ(controller_->isLoggable(kFirefox, level), level >= 3) << level;
        EXPECT_EQ(controller_->isLoggable(L"Other", level), level >= 3) << level;
    }
}

TEST_F(IPCLoggerControllerTest,
       IdleTimeoutEndsTheSenderAndClosesThePipeAndTheNextStatementReconnects) {
    startServer();
    makeController(kShortIdleMs);
    log(kFirefox, 3, L"first");
    ASSERT_TRUE(server_->waitForStatements(1, kDeadlineMs));
    ASSERT_TRUE(server_->waitForClientGone(0, kDeadlineMs));
    EXPECT_TRUE(eventually([&] { return !controller_->senderRunningForTesting(); }));
    const auto types = server_->receivedTypes();
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), IPCDisconnectMarshallable::kTypeCode) << "a graceful disconnect";

    log(kFirefox, 3, L"second");
    ASSERT_TRUE(server_->waitForStatements(2, kDeadlineMs));
    EXPECT_EQ(server_->clientCount(), 2u);
    EXPECT_EQ(server_->statementTexts().back(), L"second");
}

TEST_F(IPCLoggerControllerTest, FailedConfigRequestWaitsForTheRefreshIntervalWhileStatementsFlow) {
    makeController();  // no server yet: the first request fails to connect
    ASSERT_TRUE(eventually([&] {
        return capture_.countStartingWith(L"Error connecting to IPC server: " + name_) >= 1;
    }));
    startServer();

    log(kFirefox, 3, L"one");
    ASSERT_TRUE(server_->waitForStatements(1, kDeadlineMs));
    ticks_ += IPCLoggerController::kConfigRefreshIntervalMs - 1;
    log(kFirefox, 3, L"two");
    ASSERT_TRUE(server_->waitForStatements(2, kDeadlineMs));
    // A request goes out before the statements of the same flush, on the same pipe.
    EXPECT_EQ(server_->configRequests(), 0u);

    ticks_ += 1;
    log(kFirefox, 3, L"three");
    ASSERT_TRUE(server_->waitForStatements(3, kDeadlineMs));
    EXPECT_EQ(server_->configRequests(), 1u);
}

TEST_F(IPCLoggerControllerTest, ReconnectsAfterTheServerDropsTheConnection) {
    startServer();
    makeController();
    log(kFirefox, 3, L"before");
    ASSERT_TRUE(server_->waitForStatements(1, kDeadlineMs));
    server_->dropConnection(0);
    // The client's listener thread notices the broken pipe.
    ASSERT_TRUE(eventually(
        [&] { return capture_.countStartingWith(L"Error reading IPC message [") >= 1; }));
    log(kFirefox, 3, L"after");
    ASSERT_TRUE(server_->waitForStatements(2, kDeadlineMs));
    EXPECT_EQ(server_->clientCount(), 2u);
    EXPECT_EQ(server_->statementTexts().back(), L"after");
}

TEST_F(IPCLoggerControllerTest, DestructionWithTheServerStalledEndsTheBlockedSendAndJoins) {
    startServer();
    makeController();
    log(kFirefox, 3, L"connected");
    ASSERT_TRUE(server_->waitForStatements(1, kDeadlineMs));
    server_->stall();
    // Statements of 16 KB each until one stays queued: the sender thread is
    // then blocked in a write that the server does not take (the pipe holds
    // 64 KB).
    const std::wstring big(8000, L'x');
    bool blocked = false;
    for (int i = 0; i < 40 && !blocked; ++i) {
        log(kFirefox, 3, big);
        blocked = !eventually([&] { return controller_->queuedMessagesForTesting().empty(); }, 500);
    }
    ASSERT_TRUE(blocked) << "the sender thread never blocked";

    controller_.reset();
    // The send blocked in the pipe ended as stopped (the pipe was closed under
    // it) and nothing else was tried on that connection.
    EXPECT_EQ(capture_.lines(), (std::vector<std::wstring>{L"Error sending IPC message. [7]"}));
    server_->resume();
    EXPECT_TRUE(server_->waitForClientGone(0, kDeadlineMs)) << "the client's pipe stayed open";
    EXPECT_EQ(server_->clientCount(), 1u) << "reconnected while being destroyed";
}

// The server takes the connect message, the configuration request and one
// statement, then never reads again: the sender thread is idle and ends in
// time, and the destructor's disconnect message finds the pipe full.
TEST_F(IPCLoggerControllerTest, DestructionWithTheServerStalledAfterTheLastSendIsBounded) {
    RawPipeServer::Script script;
    script.reads = 3;
    RawPipeServer server(name_, std::move(script));
    ASSERT_TRUE(server.start());
    makeController();
    log(kFirefox, 3, L"taken");
    ASSERT_TRUE(server.waitForReads(3, kDeadlineMs));
    ASSERT_TRUE(eventually([&] { return controller_->queuedMessagesForTesting().empty(); }));
    controller_.reset();
    EXPECT_EQ(capture_.lines(), (std::vector<std::wstring>{L"Error sending IPC disconnect message: "
                                                           L"Error sending IPC message. [8]\n"}));
    EXPECT_EQ(server.reads(), 3u);
}

// The server never reads: the sender thread blocks in the connect message,
// and the destructor's abort has to reach that write.
TEST_F(IPCLoggerControllerTest, DestructionWhileConnectIsBlockedEndsTheConnect) {
    RawPipeServer server(name_, RawPipeServer::Script{});
    ASSERT_TRUE(server.start());
    makeController();
    log(kFirefox, 3, L"never sent");
    // The sender thread is inside connect once the connect message's bytes
    // wait in the pipe.
    ASSERT_TRUE(server.waitForPendingWrite(kDeadlineMs));
    controller_.reset();
    // The destructor's abort closed the connect message under it (7).
    EXPECT_EQ(capture_.lines(), std::vector<std::wstring>{L"Error sending IPC message. [7]"});
    EXPECT_EQ(server.reads(), 0u);
}

}  // namespace
