// When the wrapper's scan does its work around the messages: the
// open-session request goes out before the content file is written, and the
// close-session after the verdict, by the scan client's listener. What the
// agent receives, and in which order, stays open session, scan, close
// session; failures still let the request go on with nothing left on disk.

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "FirefoxExtension/src/CStatus.h"
#include "FirefoxExtension/src/HTTPChannel.h"
#include "dlp/DLPBrowserRequestMarshallable.h"
#include "dlp/DLPCloseSessionMarshallable.h"
#include "dlp/DLPOpenSessionMarshallable.h"
#include "ipc/IPCConnectMarshallable.h"
#include "ipc/IPCDisconnectMarshallable.h"
#include "tests/FirefoxExtension/ComponentTestSupport.h"
#include "tests/FirefoxExtension/FakeBrowser.h"

namespace {

using quarl_dlp::ScanOutcome;
using quarl_dlp::ScanVerdict;
using quarl_test::bytesOf;
using quarl_test::FakeChannel;
using quarl_test::FakeListener;
using quarl_test::FakeStream;
using quarl_test::kDeadlineMs;
using quarl_test::makeURI;
using quarl_test::TestAgent;
using Events = std::vector<std::string>;
using TypeCodes = std::vector<int16_t>;

constexpr int16_t kConnect = IPCConnectMarshallable::kTypeCode;
constexpr int16_t kOpen = DLPOpenSessionMarshallable::kTypeCode;
constexpr int16_t kScan = DLPBrowserRequestMarshallable::kTypeCode;
constexpr int16_t kClose = DLPCloseSessionMarshallable::kTypeCode;
constexpr int16_t kDisconnect = IPCDisconnectMarshallable::kTypeCode;

class ScanPipelineTest : public quarl_test::ComponentTest {
  protected:
    // A form post whose body the wrapper reads while it captures.
    struct Post {
        nsCOMPtr<FakeChannel> channel;
        nsCOMPtr<FakeStream> body;
        nsCOMPtr<HTTPChannel> wrapper;
    };
    Post post(const std::string& body) {
        Post p;
        p.channel = new FakeChannel(makeURI("https://a.test/form").get(), "POST");
        p.body = new FakeStream(body);
        p.channel->upload = static_cast<nsIInputStream*>(p.body.get());
        p.wrapper = new HTTPChannel(services_);
        EXPECT_EQ(p.wrapper->initialize(static_cast<nsIHttpChannel*>(p.channel.get())), CSTATUS_OK);
        return p;
    }
    // Drains the pool, disconnecting its clients, and starts a new one with
    // the current time-outs.
    void resetCoordinator() {
        pool_->drain();
        pool_ = std::make_unique<ClientPool>(
            [this] { return std::make_unique<quarl_dlp::DLPFFClient>(pipeName_, timeouts_); });
        analyzer_ = std::make_unique<FirefoxDataAnalyzer>(*pool_, *loader_, router_);
        services_.analyzer = analyzer_.get();
    }
    // The type codes the agent received, in order, from every client.
    TypeCodes received() {
        TypeCodes codes;
        for (const auto& r : agent_->peer().received()) {
            codes.push_back(r.message->typeCode());
        }
        return codes;
    }
};

// The agent answers the open-session request late. The request is on the
// pipe before the capture reads the body, and the scan waits for the answer:
// before, the capture ran first and the request went out after it.
TEST_F(ScanPipelineTest, TheSessionIsAskedForBeforeTheBodyIsWrittenAndTheOrderStays) {
    TestAgent::Script s = script();
    s.sessionAnswerDelayMs = 300;
    TestAgent& agent = startAgent(s);
    Post p = post("card=4111111111111111");
    std::vector<bool> askedBeforeRead;
    p.body->beforeRead = [&] {
        // Long enough for the request to arrive, short of a hang's deadline.
        askedBeforeRead.push_back(agent.waitForOpenSessionRequests(1, 5000));
    };

    ScanVerdict verdict{7, 9};
    EXPECT_EQ(p.wrapper->extractAndScan(&verdict), CSTATUS_OK);
    EXPECT_EQ(askedBeforeRead, std::vector<bool>{true});
    EXPECT_EQ(verdict, (ScanVerdict{0, 0}));
    EXPECT_EQ(p.wrapper->lastOutcome().kind, ScanOutcome::Kind::kScanned);
    ASSERT_TRUE(agent.waitForClosedSessions(1, kDeadlineMs));
    const std::vector<TestAgent::Scan> scans = agent.scans();
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].content, bytesOf("POST /form HTTP/1.1\r\ncard=4111111111111111"));
    EXPECT_EQ(agent.closedSessions(), std::vector<std::wstring>{scans[0].sessionID});
    EXPECT_EQ(received(), (TypeCodes{kConnect, kOpen, kScan, kClose}));
}

// Requests one after another on the client the pool hands out again: each
// close-session goes out after its scan's verdict, by the listener or before
// the next request's first message, never after it.
TEST_F(ScanPipelineTest, RequestsInARowKeepTheOrderOfEverySession) {
    TestAgent& agent = startAgent(script());
    constexpr int kRequests = 20;
    for (int k = 0; k < kRequests; ++k) {
        Post p = post("n=" + std::to_string(k));
        nsCOMPtr<FakeListener> listener = new FakeListener();
        EXPECT_EQ(p.wrapper->AsyncOpen(listener, nullptr), NS_OK);
        EXPECT_EQ(p.channel->events, Events{"AsyncOpen"});
        // The wrapper goes at once, its session's close possibly still due.
    }
    ASSERT_TRUE(agent.waitForClosedSessions(kRequests, kDeadlineMs));
    TypeCodes expected{kConnect};
    for (int k = 0; k < kRequests; ++k) {
        expected.insert(expected.end(), {kOpen, kScan, kClose});
    }
    EXPECT_EQ(received(), expected);
    std::vector<std::wstring> sessions;
    for (const TestAgent::Scan& scan : agent.scans()) {
        sessions.push_back(scan.sessionID);
    }
    EXPECT_EQ(agent.closedSessions(), sessions);
}

// The open-session request went out, the capture wrote the whole file, and
// then the open-session failed: the outcome is what it always was for that
// failure, the request goes on, and the file is deleted.
TEST_F(ScanPipelineTest, AnOpenSessionFailureAfterTheFileWasWrittenDeletesItAndGoesOn) {
    struct Case {
        const char* label;
        TestAgent::SessionAnswer answer;
        ScanOutcome::Kind kind;
    };
    const Case cases[] = {
        {"empty ID", TestAgent::SessionAnswer::Empty, ScanOutcome::Kind::kFailed},
        {"no answer", TestAgent::SessionAnswer::None, ScanOutcome::Kind::kTimedOut},
        {"agent hangs up", TestAgent::SessionAnswer::DropConnection,
         ScanOutcome::Kind::kDisconnected},
    };
    timeouts_.sessionMs = 500;  // the no-answer case waits this long
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TestAgent::Script s = script();
        s.session = c.answer;
        s.sessionAnswerDelayMs = 100;
        TestAgent& agent = startAgent(s);
        Post p = post(std::string(10000, 'x'));
        std::vector<size_t> filesDuringCapture;
        p.body->beforeRead = [&] { filesDuringCapture.push_back(directory_.files().size()); };

        nsCOMPtr<FakeListener> listener = new FakeListener();
        EXPECT_EQ(p.wrapper->AsyncOpen(listener, nullptr), NS_OK);
        EXPECT_EQ(p.channel->events, Events{"AsyncOpen"});
        EXPECT_EQ(p.wrapper->lastOutcome().kind, c.kind);
        EXPECT_EQ(filesDuringCapture, (std::vector<size_t>{1, 1, 1}));
        EXPECT_TRUE(directory_.files().empty()) << "the written file was left";
        EXPECT_EQ(agent.openSessionRequests(), 1u);
        EXPECT_TRUE(agent.scans().empty());
        EXPECT_TRUE(agent.closedSessions().empty());
        resetCoordinator();
    }
}

// The capture fails half way after the session was asked for, while the
// agent has not answered yet: the request goes on at once, nothing is left
// on disk, and the session is closed when its answer comes.
TEST_F(ScanPipelineTest, ACaptureThatFailsAfterAskingClosesTheSessionWhenItsAnswerComes) {
    TestAgent::Script s = script();
    s.sessionAnswerDelayMs = 500;
    TestAgent& agent = startAgent(s);
    Post p = post(std::string(10000, 'z'));
    p.body->failReadAt = 1;
    nsCOMPtr<FakeListener> listener = new FakeListener();
    EXPECT_EQ(p.wrapper->AsyncOpen(listener, nullptr), NS_OK);
    EXPECT_EQ(p.channel->events, Events{"AsyncOpen"});
    EXPECT_EQ(p.wrapper->lastOutcome().kind, ScanOutcome::Kind::kFailed);
    EXPECT_TRUE(directory_.files().empty()) << "the half-written file was left";
    // Returned before the answer: the close can only have come from the
    // client's listener, once the answer arrived.
    EXPECT_TRUE(agent.closedSessions().empty());
    ASSERT_TRUE(agent.waitForClosedSessions(1, kDeadlineMs));
    EXPECT_EQ(agent.closedSessions(), std::vector<std::wstring>{L"S1"});
    EXPECT_EQ(received(), (TypeCodes{kConnect, kOpen, kClose}));
    EXPECT_TRUE(agent.scans().empty());
}

// The agent hangs up right after its verdict, while the close-session is
// still to go: the verdict stands, nothing waits on the closed pipe, and once
// the client has seen the pipe close, the next request connects again and is
// scanned.
TEST_F(ScanPipelineTest, AConnectionClosedWhileTheCloseSessionIsDueLosesNothingElse) {
    TestAgent::Script s = script();
    s.scan = TestAgent::ScanAnswer::MatchingThenDrop;
    s.verdict = [](const DLPBrowserRequestMarshallable&) { return ScanVerdict{1, 0}; };
    TestAgent& agent = startAgent(s);
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        Post p = post("secret");
        ScanVerdict verdict;
        EXPECT_EQ(p.wrapper->extractAndScan(&verdict), CSTATUS_OK);
        EXPECT_EQ(verdict, (ScanVerdict{1, 0}));
        EXPECT_EQ(p.wrapper->lastOutcome().kind, ScanOutcome::Kind::kScanned);
        ASSERT_TRUE(agent.peer().waitForClientGone(k, kDeadlineMs));
        // The pooled client's listener reads the end of the pipe.
        std::unique_ptr<quarl_dlp::DLPFFClient> client = pool_->acquire();
        ASSERT_TRUE(client);
        for (int wait = 0; client->isConnected() && wait < 2000; ++wait) {
            Sleep(5);
        }
        EXPECT_FALSE(client->isConnected());
        pool_->release(std::move(client));
    }
    EXPECT_EQ(agent.peer().clientCount(), 2u);
    EXPECT_EQ(agent.scans().size(), 2u);
}

// The pool is drained (the module unloads) with a close-session still due:
// it goes out before the goodbye, and the drain returns with the client's
// listener joined (the fixture checks that no handle is left).
TEST_F(ScanPipelineTest, ADrainWithACloseSessionDueSendsItFirstAndReturns) {
    TestAgent& agent = startAgent(script());
    constexpr int kRounds = 10;
    for (int k = 0; k < kRounds; ++k) {
        Post p = post("n=1");
        ScanVerdict verdict;
        EXPECT_EQ(p.wrapper->extractAndScan(&verdict), CSTATUS_OK);
        resetCoordinator();  // drains the pool at once
        ASSERT_TRUE(agent.peer().waitForClientGone(static_cast<size_t>(k), kDeadlineMs));
    }
    ASSERT_EQ(agent.closedSessions().size(), static_cast<size_t>(kRounds));
    TypeCodes expected;
    for (int k = 0; k < kRounds; ++k) {
        expected.insert(expected.end(), {kConnect, kOpen, kScan, kClose, kDisconnect});
    }
    EXPECT_EQ(received(), expected);
}

}  // namespace
