/*
 * Runs a DLPFFClient against a scripted agent on a named pipe and checks what the client sends,
 * what it returns and how it fails. A test usually sets up a TestAgent::Script, starts the agent
 * under a fresh pipe name, makes or connects a client for that name and then compares the outcome
 * with an expected Failure or ScanVerdict. The fixture holds the agent, the client and the pipe
 * name that joins them, so the agent has to be started, or the name set, before the client is
 * made. Outcomes on other threads are awaited with deadlines rather than sleeps, and time-outs are
 * set either very short, to be waited out, or very long, to prove that something else ended the
 * wait. Two tests near the end use a RawPipeServer instead, because they need a peer that stops
 * reading.
 */
#include <windows.h>
#define SECURITY_WIN32
#include <security.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dlp/DLPBrowserConfigurationMarshallable.h"
#include "dlp/DLPBrowserRequestMarshallable.h"
#include "dlp/DLPCloseSessionMarshallable.h"
#include "dlp/DLPConfigurationMarshallable.h"
#include "dlp/DLPException.h"
#include "dlp/DLPFFClient.h"
#include "dlp/DLPOpenSessionMarshallable.h"
#include "dlp/UserIdentity.h"
#include "ipc/IPCConnectMarshallable.h"
#include "marshalling/MarshallableConstants.h"
#include "tests/dlp/DLPTestSupport.h"
#include "tests/dlp/TestAgent.h"
#include "tests/ipc/RawPipeServer.h"
#include "tests/support/Eventually.h"
#include "tests/support/HandleLeakCheck.h"
#include "util/ScopedHandle.h"

namespace {

using quarl_dlp::DLPFFClient;
using quarl_dlp::DLPTimeouts;
using quarl_dlp::ScanVerdict;
using quarl_test::ContentDirectory;
using quarl_test::Failure;
using quarl_test::failureOf;
using quarl_test::kDeadlineMs;
using quarl_test::RawPipeServer;
using quarl_test::TestAgent;
using quarl_test::testTimeouts;
using Bytes = std::vector<uint8_t>;

// A check for silence takes this long whenever it passes, so it is kept short. A larger value
// catches later events but slows down each successful run.
constexpr DWORD kQuietMs = 300;      // watching for something that must not happen
constexpr uint32_t kShortMs = 300;   // a time-out that a test waits out
// Also the upper bound in the elapsed-time checks: a wait that ends in less than this was ended by
// an event, not by its time-out.
constexpr uint32_t kLongMs = 60000;  // a time-out that must not be waited out

using quarl_test::eventually;

// Owns the pieces that a test combines. The references returned by startAgent, makeClient and
// connectedClient point into the unique_ptr members, so they dangle as soon as the same piece is
// made again or TearDown runs.
class ScanClientTest : public ::testing::Test {
  protected:
    // Starts before the test body creates an agent or client, so that their handles count as new
    // ones.
    void SetUp() override { handles_.start(); }
    // The client and the agent must be gone before the handle check, since handles that they still
    // own would look like leaks. The client goes first, while its peer still exists.
    void TearDown() override {
        client_.reset();
        agent_.reset();
        handles_.expectNoneLeaked();
    }

    // Sets just the content directory and leaves the rest to TestAgent's defaults. Tests below
    // depend on those defaults: key A1B2C3, session ID S1, verdict {0, 0} and install directory
    // C:\Agent.
    TestAgent::Script script() {
        TestAgent::Script s;
        s.fileDirectory = directory_.path();
        return s;
    }
    // Can be called repeatedly in a loop over cases: the old client and agent are destroyed first,
    // and the new pair meets on a pipe name not used before. The script is handed over here, so
    // later changes to the caller's copy take effect only through setScript.
    TestAgent& startAgent(TestAgent::Script s) {
        client_.reset();
        agent_.reset();
        name_ = quarl_test::uniqueName(L"agent");
        agent_ = std::make_unique<TestAgent>(name_, std::move(s));
        EXPECT_EQ(agent_->start(), PipeStatus::Success);
        return *agent_;
    }
    // Binds the client to the current name_ without connecting, so a test can look at the
    // unconnected state or call connect itself.
    DLPFFClient& makeClient(DLPTimeouts timeouts = testTimeouts()) {
        client_ = std::make_unique<DLPFFClient>(name_, timeouts);
        return *client_;
    }
    // Returns once both the client and the browser configuration have arrived. The install
    // directory is dropped here; a test that needs it reads installDirectory() or calls
    // connectWithConfiguration itself.
    DLPFFClient& connectedClient(DLPTimeouts timeouts = testTimeouts()) {
        DLPFFClient& c = makeClient(timeouts);
        std::wstring install;
        c.connectWithConfiguration(install);
        return c;
    }

    // Runs one request from start to end: open a session, write the content file, scan, close the
    // session. The content is closed before the scan because the agent reads the finished file.
    // When scan throws, closeSession is skipped and the exception reaches the caller, so a failing
    // scan sends no close from here.
    ScanVerdict fullScan(DLPFFClient& c, const std::wstring& url, const Bytes& data) {
        const std::wstring session = c.openSession();
        std::unique_ptr<quarl_dlp::DLPContent> content = c.createContent(L"HTTP-DATA");
        content->open();
        content->write(data.data(), data.size());
        content->close(true);
        const ScanVerdict verdict = c.scan(session, *content, url);
        c.closeSession(session);
        return verdict;
    }

    // The client's requests as the agent received them, of one type.
    template <typename M>
    std::vector<std::unique_ptr<M>> receivedOf() {
        // Callers first wait for the message they want, or for one sent after it, because the
        // agent records messages on its own time.
        std::vector<std::unique_ptr<M>> found;
        for (auto& r : agent_->peer().received()) {
            // Comparing the type code first is what makes the static_cast valid. release() then
            // passes ownership of the message to the returned vector, so it is neither freed twice
            // nor lost.
            if (r.message->typeCode() == M::kTypeCode) {
                found.emplace_back(static_cast<M*>(r.message.release()));
            }
        }
        return found;
    }

    ContentDirectory directory_;
    // The pipe name shared by server and client. Tests that start no TestAgent through startAgent
    // assign it themselves before calling makeClient.
    std::wstring name_;
    // Stays null in tests that talk to nobody or to a RawPipeServer; receivedOf dereferences it
    // and must not be used there.
    std::unique_ptr<TestAgent> agent_;
    std::unique_ptr<DLPFFClient> client_;
    quarl_test::HandleLeakCheck handles_;
};

// An agent is listening during this test, so the failures come from the client's own state and not
// from a missing server. The codes differ by operation: scan and createContent report 6, while the
// session calls and disconnect report 3.
TEST_F(ScanClientTest, EveryOperationFailsBeforeTheFirstConnect) {
    startAgent(script());
    DLPFFClient& c = makeClient();
    // Constructed directly because createContent refuses an unconnected client, as checked below;
    // scan needs some content object to be called at all.
    auto content = std::make_unique<quarl_dlp::DLPContent>(L"HTTP-DATA", directory_.path() + L"\\x",
                                                           nullptr, 0);
    EXPECT_FALSE(c.isConnected());
    EXPECT_EQ(
        failureOf([&] { c.scan(L"S", *content, L"https://a.test/"); }),
        (Failure{6, L"The client must be connected to the server in order to send a request"}));
    EXPECT_EQ(failureOf([&] { c.openSession(); }), (Failure{3, L"Not Connected"}));
    EXPECT_EQ(failureOf([&] { c.closeSession(L"S"); }), (Failure{3, L"Not Connected"}));
    EXPECT_EQ(failureOf([&] { c.createContent(L"HTTP-DATA"); }),
              (Failure{6,
                       L"The client must be connected to the server in order to create a "
                       L"DLPContent object"}));
    EXPECT_EQ(failureOf([&] { c.disconnect(); }), (Failure{3, L"IPC client not connected"}));
    // The refused createContent must fail before it touches the disk, or a file would be left
    // behind that nobody scans or deletes.
    EXPECT_TRUE(directory_.files().empty()) << "a content file was created";
    // Failing calls must not connect on their own: no client may turn up at the listening agent
    // within the quiet time.
    EXPECT_FALSE(agent_->peer().waitForClients(1, kQuietMs)) << "something was sent";
}

// Checks the form of the client ID, that the agent receives this same ID in the connect message,
// and that a refused second connect does no harm to the first connection.
TEST_F(ScanClientTest, ConnectIntroducesTheClientAndASecondConnectLeavesItAlone) {
    startAgent(script());
    DLPFFClient& c = makeClient();
    c.connect();
    EXPECT_TRUE(c.isConnected());

    wchar_t module[1024];
    const DWORD length = GetModuleFileNameW(nullptr, module, 1024);
    EXPECT_EQ(c.applicationPath(), std::wstring(module, length));
    // The ID has the form process ID, underscore, random hex, underscore, module path. With
    // process 1234 and path C:\t.exe, an ID could read 1234_9f3c_C:\t.exe; the prefix is then
    // "1234_" and the suffix "_C:\t.exe".
    const std::wstring prefix = std::to_wstring(GetCurrentProcessId()) + L"_";
    const std::wstring suffix = L"_" + c.applicationPath();
    const std::wstring id = c.clientID();
    // Ensures at least one random character, and keeps the unsigned size arithmetic of the
    // following substr calls from wrapping around. It has to stop the test, hence ASSERT.
    ASSERT_GT(id.size(), prefix.size() + suffix.size());
    EXPECT_EQ(id.substr(0, prefix.size()), prefix);
    EXPECT_EQ(id.substr(id.size() - suffix.size()), suffix);
    const std::wstring random = id.substr(prefix.size(), id.size() - prefix.size() - suffix.size());
    EXPECT_EQ(random.find_first_not_of(L"0123456789abcdef"), std::wstring::npos)
        << "lower-case hex";
    // Up to eight digits, as for a 32-bit number; a shorter run is accepted too, so code that
    // parses the ID can't assume a fixed width.
    EXPECT_LE(random.size(), 8u);
    // The peer records a message after its handler has answered it.
    ASSERT_TRUE(agent_->peer().waitForMessages(1, kDeadlineMs));
    const auto connects = receivedOf<IPCConnectMarshallable>();
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0]->getConnectionID(), id);

    // The second connect throws, yet the connection stays usable: the scan below goes through, and
    // the agent still counts a single client.
    EXPECT_EQ(failureOf([&] { c.connect(); }), (Failure{3, L"Already Connected"}));
    EXPECT_TRUE(c.isConnected());
    EXPECT_EQ(fullScan(c, L"https://a.test/", Bytes{1, 2, 3}), (ScanVerdict{0, 0}));
    EXPECT_EQ(agent_->peer().clientCount(), 1u) << "the second connect opened another pipe";
}

TEST_F(ScanClientTest, ConnectWithoutAnAgentFailsWithTheTransportText) {
    name_ = quarl_test::uniqueName(L"nobody");
    DLPFFClient& c = makeClient();
    EXPECT_EQ(failureOf([&] { c.connect(); }),
              (Failure{3, L"Error connecting to IPC server: " + name_ + L" [3]"}));
    // A marker value shows that a failed connect doesn't write the output parameter, not even to
    // clear it.
    std::wstring install = L"unchanged";
    EXPECT_EQ(failureOf([&] { c.connectWithConfiguration(install); }).code, 3);
    EXPECT_EQ(install, L"unchanged");
    EXPECT_FALSE(c.isConnected());
}

// An agent whose pipe has no owner (created without security attributes)
// is an impostor: connecting is the connect failure of the transport, so the
// request goes on unscanned, and the impostor is told nothing. (On Windows a
// standard user cannot forge the agent's owner either; Wine would let it,
// see TrustedPipeOwner.)
TEST_F(ScanClientTest, AnImpostorAgentIsAFailedConnect) {
    name_ = quarl_test::uniqueName(L"impostor");
    agent_ = std::make_unique<TestAgent>(name_, script());
    // Passing nullopt creates the pipe without security attributes, whereas start() without an
    // argument gives a pipe that the client accepts in the other tests.
    ASSERT_EQ(agent_->start(std::nullopt), PipeStatus::Success);
    DLPFFClient& c = makeClient();
    const Failure expected{3, L"Error connecting to IPC server: " + name_ + L": pipe has no owner"};
    EXPECT_EQ(failureOf([&] { c.connect(); }), expected);
    std::wstring install = L"unchanged";
    EXPECT_EQ(failureOf([&] { c.connectWithConfiguration(install); }), expected);
    EXPECT_EQ(install, L"unchanged");
    EXPECT_FALSE(c.isConnected());
    EXPECT_EQ(failureOf([&] { c.createContent(L"HTTP-DATA"); }).code, 6);
    // The owner check comes before the connect message, so the client ID, which contains the
    // process ID and module path, isn't disclosed to the impostor.
    EXPECT_EQ(agent_->peer().messageCount(), 0u);
}

// Both ends must agree on this name, so changing it in the client alone would cut it off from the
// agent. A default-constructed client takes the same name.
TEST_F(ScanClientTest, ConnectorNameIsTheAgentsFixedPipe) {
    EXPECT_EQ(DLPFFClient::connectorPipeName(), L"DLPFFConnectorPipe_1");
    const DLPFFClient production;  // not connected: binds and opens nothing
    EXPECT_EQ(production.serverName(), L"DLPFFConnectorPipe_1");
}

// Opening the pipe isn't enough for connect: the client configuration has to arrive within
// connectMs. If it doesn't, the client closes the pipe again, so a later connect isn't refused as
// "Already Connected".
TEST_F(ScanClientTest, MissingConfigurationFailsConnectAndClosesThePipe) {
    TestAgent::Script s = script();
    s.configurations = TestAgent::Configurations::None;
    TestAgent& agent = startAgent(s);
    DLPTimeouts t = testTimeouts();
    t.connectMs = kShortMs;
    DLPFFClient& c = makeClient(t);
    EXPECT_EQ(failureOf([&] { c.connect(); }), (Failure{1, L"Configuration not received"}));
    EXPECT_FALSE(c.isConnected());
    EXPECT_TRUE(agent.peer().waitForClientGone(0, kDeadlineMs)) << "the pipe stayed open";

    agent.setScript(script());
    c.connect();  // starts from scratch
    EXPECT_TRUE(c.isConnected());
    // The count includes the first client, which has already gone, so two means that the retry
    // opened a new pipe.
    EXPECT_EQ(agent.peer().clientCount(), 2u);
}

// Follows one scan from both ends: the verdict the caller gets, the scan as the agent understood
// it, and the raw request message with its time, process and user.
TEST_F(ScanClientTest, ScanCarriesTheRequestAndReturnsTheAgentsVerdict) {
    TestAgent::Script s = script();
    // Both numbers differ from the default {0, 0}, so a verdict that was lost or replaced on the
    // way can't pass as this one.
    s.verdict = [](const DLPBrowserRequestMarshallable&) { return ScanVerdict{3, 42}; };
    TestAgent& agent = startAgent(s);
    DLPFFClient& c = connectedClient();
    // The zero byte and the bytes above 0x7F would be cut off or changed if the content were
    // treated as text anywhere on its way.
    const Bytes data{'P', 'O', 'S', 'T', ' ', '/', 0x00, 0xFF, 0x80};
    // The two clock readings bracket the request, so its timestamp can be checked without knowing
    // the exact moment it was made.
    const int64_t before = quarl_util::Date::nowMilliseconds();
    EXPECT_EQ(fullScan(c, L"https://a.test/form?x=1", data), (ScanVerdict{3, 42}));
    const int64_t after = quarl_util::Date::nowMilliseconds();

    // The close is the last message fullScan sends, and the call returns without an answer to it.
    // Waiting for it lets the earlier messages reach the agent before they are examined.
    ASSERT_TRUE(agent.waitForClosedSessions(1, kDeadlineMs));
    const std::vector<TestAgent::Scan> scans = agent.scans();
    ASSERT_EQ(scans.size(), 1u);
    const TestAgent::Scan& scan = scans[0];
    EXPECT_EQ(scan.url, L"https://a.test/form?x=1");
    EXPECT_EQ(scan.sessionID, L"S1");
    EXPECT_EQ(agent.closedSessions(), std::vector<std::wstring>{L"S1"});
    ASSERT_TRUE(scan.hasContent);
    EXPECT_EQ(scan.contentName, L"HTTP-DATA");
    EXPECT_EQ(scan.key, L"A1B2C3");
    EXPECT_TRUE(scan.isComplete);
    EXPECT_EQ(scan.content, data);
    // rfind with start position 0 can match only at the beginning, so this is a starts-with test:
    // the file lies in the configured directory and its name begins with DLP.
    EXPECT_EQ(scan.contentPath.rfind(directory_.path() + L"\\DLP", 0), 0u)
        << "outside the directory";

    const auto requests = receivedOf<DLPBrowserRequestMarshallable>();
    ASSERT_EQ(requests.size(), 1u);
    const DLPBrowserRequestMarshallable& request = *requests[0];
    EXPECT_EQ(request.getRequestID(), scan.requestID);
    EXPECT_GE(request.getRequestTime().getTime(), before);
    EXPECT_LE(request.getRequestTime().getTime(), after);
    EXPECT_EQ(request.getApplicationPath(), c.applicationPath());
    EXPECT_EQ(request.getProcessID(), static_cast<int32_t>(GetCurrentProcessId()));
    wchar_t account[1024];
    ULONG size = 1024;
    ASSERT_TRUE(GetUserNameExW(NameSamCompatible, account, &size));
    const auto identity = quarl_dlp::UserIdentity::fromSamCompatibleName(account);
    EXPECT_EQ(request.getUserName(), identity.userName);
    EXPECT_EQ(request.getDomainName(), identity.domainName);
    // Without this, the two comparisons above could pass with empty names on both sides.
    EXPECT_FALSE(identity.userName.empty());

    // The open-session request carries its ID and nothing else.
    const auto opens = receivedOf<DLPOpenSessionMarshallable>();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0]->getSessionID(), L"");
    EXPECT_EQ(opens[0]->getRequestTime().getTime(), 0);
    EXPECT_EQ(opens[0]->getApplicationPath(), L"");
    EXPECT_EQ(opens[0]->getProcessID(), 0);
    EXPECT_EQ(opens[0]->getUserName(), L"");
    // Answers are matched by request ID, so two requests on one connection must not share one.
    EXPECT_NE(opens[0]->getRequestID(), scan.requestID);
}

TEST_F(ScanClientTest, AnswersArePickedByRequestID) {
    struct Case {
        TestAgent::ScanAnswer answer;
        // The verdict the agent is told to give; the next field is what scan must return. They
        // differ where the answer doesn't carry the verdict through: in the Legacy case {1, 77}
        // arrives as {1, 0}, and in the Configuration case {1, 1} is never seen and scan returns
        // {2, 0}.
        ScanVerdict chosen;
        ScanVerdict expected;
    };
    const Case cases[] = {
        // A response for another ID (action 1) comes first and is ignored.
        {TestAgent::ScanAnswer::OtherRequestFirst, {0, 5}, {0, 5}},
        // An agent of version 9000000 sends no errorCode: it reads as 0.
        {TestAgent::ScanAnswer::Legacy, {1, 77}, {1, 0}},
        // A configuration while the request waits ends the wait without a verdict.
        {TestAgent::ScanAnswer::Configuration, {1, 1}, {2, 0}},
    };
    for (const Case& k : cases) {
        TestAgent::Script s = script();
        s.scan = k.answer;
        // Captures the case by value because the agent keeps this function until it is replaced or
        // destroyed in TearDown, when the local array no longer exists.
        s.verdict = [k](const DLPBrowserRequestMarshallable&) { return k.chosen; };
        startAgent(s);
        DLPFFClient& c = connectedClient();
        EXPECT_EQ(fullScan(c, L"https://a.test/", Bytes{9}), k.expected)
            << "answer " << static_cast<int>(k.answer);
        // The wait is over: the next request gets its own answer.
        s.scan = TestAgent::ScanAnswer::Matching;
        // {4, 4} occurs in none of the cases, so a leftover answer to the first request can't be
        // mistaken for the answer to this one.
        s.verdict = [](const DLPBrowserRequestMarshallable&) { return ScanVerdict{4, 4}; };
        agent_->setScript(s);
        EXPECT_EQ(fullScan(c, L"https://b.test/", Bytes{9}), (ScanVerdict{4, 4}));
    }
}

TEST_F(ScanClientTest, LostConnectionFailsTheWaitingRequestAtOnce) {
    TestAgent::Script s = script();
    s.scan = TestAgent::ScanAnswer::DropConnection;
    TestAgent& agent = startAgent(s);
    DLPTimeouts t = testTimeouts();
    // With a 60-second answer time-out, an early failure can come only from noticing the lost
    // pipe, which the elapsed-time check below confirms.
    t.requestMs = kLongMs;
    DLPFFClient& c = connectedClient(t);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf([&] { fullScan(c, L"https://a.test/", Bytes{1}); }),
              (Failure{6, L"Server not connected"}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLongMs))
        << "waited out the answer time-out";
    EXPECT_FALSE(c.isConnected());

    // The same client object is used again: after a lost connection it can connect anew without
    // being rebuilt or explicitly disconnected.
    agent.setScript(script());
    std::wstring install;
    c.connectWithConfiguration(install);
    EXPECT_EQ(fullScan(c, L"https://a.test/", Bytes{1}), (ScanVerdict{0, 0}));
}

// A waiting scan must not block the connection for others: another thread can still send a
// close-session message, and its disconnect ends the wait with code 6.
TEST_F(ScanClientTest, DisconnectWakesTheRequestThatWaitsOnAnotherThread) {
    TestAgent::Script s = script();
    s.scan = TestAgent::ScanAnswer::None;
    TestAgent& agent = startAgent(s);
    DLPTimeouts t = testTimeouts();
    t.requestMs = kLongMs;
    DLPFFClient& c = connectedClient(t);
    std::unique_ptr<quarl_dlp::DLPContent> content = c.createContent(L"HTTP-DATA");
    const auto start = std::chrono::steady_clock::now();
    // Written by the scanner thread and read only after join, which orders the two accesses
    // without a lock.
    Failure waiter;
    std::thread scanner(
        [&] { waiter = failureOf([&] { c.scan(L"S", *content, L"https://a.test/"); }); });
    // Disconnecting before the scan has reached the agent would test the unconnected failure
    // instead of a wait that is woken up.
    ASSERT_TRUE(agent.waitForScans(1, kDeadlineMs));

    // A close-session message goes out while the request waits.
    c.closeSession(L"S-closed");
    EXPECT_TRUE(agent.waitForClosedSessions(1, kDeadlineMs));

    c.disconnect();
    scanner.join();
    EXPECT_EQ(waiter, (Failure{6, L"Server not connected"}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLongMs));
    EXPECT_FALSE(c.isConnected());
    EXPECT_TRUE(agent.peer().waitForClientGone(0, kDeadlineMs));
}

// An open-session request that waits for its answer keeps the send mutex:
// a scan from another thread gives up on it after its own time-out, while a
// close-session message (the connection mutex only) still goes out. The
// waiting request then ends with the disconnect.
TEST_F(ScanClientTest, ARequestQueuedBehindAWaitingOneGivesUpAfterItsTimeOut) {
    TestAgent::Script s = script();
    s.session = TestAgent::SessionAnswer::None;
    TestAgent& agent = startAgent(s);
    DLPTimeouts t = testTimeouts();
    // The opener may wait for 60 seconds but the scan for just 300 ms, so it is the scan that
    // gives up while the opener still holds the send mutex.
    t.sessionMs = kLongMs;
    t.requestMs = kShortMs;
    DLPFFClient& c = connectedClient(t);
    std::unique_ptr<quarl_dlp::DLPContent> content = c.createContent(L"HTTP-DATA");
    Failure opener;
    std::thread opening([&] { opener = failureOf([&] { c.openSession(); }); });
    // Once the agent has the request, the opener has sent it and is waiting for the answer with
    // the send mutex held; before that, the scan could win the mutex.
    ASSERT_TRUE(eventually([&] { return agent.openSessionRequests() == 1; }));

    EXPECT_EQ(failureOf([&] { c.scan(L"S", *content, L"https://a.test/"); }),
              (Failure{1, L"Concurrent send operations causing delay"}));
    // The scan gave up while queuing, so nothing of it was sent. This sets it apart from
    // "Detection timed out", where the agent did get the request.
    EXPECT_TRUE(agent.scans().empty());
    c.closeSession(L"S-closed");
    EXPECT_TRUE(agent.waitForClosedSessions(1, kDeadlineMs));

    // Ends the opener's wait at once; without it, join would block for up to the 60-second session
    // time-out.
    c.disconnect();
    opening.join();
    EXPECT_EQ(opener, (Failure{6, L"Failed to open session. Disconnected from server"}));
}

// A time-out ends the request but not the connection. The second scan uses the same pipe and must
// get {1, 0}, its own answer.
TEST_F(ScanClientTest, UnansweredRequestTimesOutAndTheNextOneIsAnswered) {
    TestAgent::Script s = script();
    s.scan = TestAgent::ScanAnswer::None;
    startAgent(s);
    DLPTimeouts t = testTimeouts();
    t.requestMs = kShortMs;
    DLPFFClient& c = connectedClient(t);
    EXPECT_EQ(failureOf([&] { fullScan(c, L"https://a.test/", Bytes{1}); }),
              (Failure{1, L"Detection timed out"}));
    EXPECT_TRUE(c.isConnected());
    s.scan = TestAgent::ScanAnswer::Matching;
    s.verdict = [](const DLPBrowserRequestMarshallable&) { return ScanVerdict{1, 0}; };
    agent_->setScript(s);
    EXPECT_EQ(fullScan(c, L"https://a.test/", Bytes{1}), (ScanVerdict{1, 0}));
}

// A key is hex text with two digits per byte in either case, so "0a1B2c" becomes 0A 1B 2C. Text
// that can't be decoded, empty text and a missing key leave the current key in force rather than
// clearing it.
TEST_F(ScanClientTest, UnusableKeyKeepsThePreviousKey) {
    TestAgent& agent = startAgent(script());
    DLPFFClient& c = connectedClient();
    EXPECT_EQ(c.contentKey(), (Bytes{0xA1, 0xB2, 0xC3}));
    struct Case {
        std::optional<std::wstring> key;
        Bytes expected;
    };
    // The order matters: the unusable keys follow a good one, so each must still show 0A 1B 2C,
    // and the final "ff" proves that a good key is accepted after the bad ones.
    const Case cases[] = {
        {std::wstring(L"0a1B2c"), Bytes{0x0A, 0x1B, 0x2C}},
        {std::wstring(L"ABC"), Bytes{0x0A, 0x1B, 0x2C}},   // odd length
        {std::wstring(L"12zz"), Bytes{0x0A, 0x1B, 0x2C}},  // not a digit
        {std::wstring(L""), Bytes{0x0A, 0x1B, 0x2C}},
        {std::nullopt, Bytes{0x0A, 0x1B, 0x2C}},
        {std::wstring(L"ff"), Bytes{0xFF}},
    };
    int n = 0;
    for (const Case& k : cases) {
        // Each configuration names a new directory, which shows it has arrived.
        const std::wstring marker = directory_.path() + L"\\k" + std::to_wstring(++n);
        ASSERT_EQ(agent.sendConfiguration(0, k.key, marker), PipeStatus::Success);
        // The key can't signal arrival here, since for most of the cases it is expected to stay
        // the same.
        ASSERT_TRUE(eventually([&] { return c.contentDirectory() == marker; }));
        EXPECT_EQ(c.contentKey(), k.expected) << "case " << n;
    }
}

// Covers the three outcomes for a configured directory: resolved to an absolute path, refused so
// that no folder is left, or absent so that the previous one stays. Refusing also drops a
// directory that worked before, so content doesn't go on being written there.
TEST_F(ScanClientTest, DirectoryResolvesToAnAbsoluteLocalPath) {
    TestAgent& agent = startAgent(script());
    DLPFFClient& c = connectedClient();
    EXPECT_EQ(c.contentDirectory(), directory_.path());
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    wchar_t current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, current);
    std::wstring currentDir(current);
    // GetCurrentDirectoryW ends in a backslash only for a drive's root, so the separator is added
    // when absent. GetTempPathW always ends in one, which is why the first case appends its folder
    // name directly.
    if (currentDir.back() != L'\\') {
        currentDir += L'\\';
    }
    struct Case {
        std::optional<std::wstring> directory;
        // An empty string is different from nothing: it means that the client must end up with no
        // directory at all.
        std::optional<std::wstring> expected;  // nothing: the previous directory stays
        std::wstring refusal;                  // the reason given once for a refused folder
    };
    const std::wstring deep = L"C:\\" + std::wstring(250, L'd');
    // Cases build on each other. C:\ok comes after the refusals to show that a usable folder lifts
    // the refused state, and it is then the directory that the empty and the missing value must
    // leave in place.
    const Case cases[] = {
        {std::wstring(L"%TEMP%\\quarl-sub"), std::wstring(temp) + L"quarl-sub", L""},
        {std::wstring(L"rel\\dir"), currentDir + L"rel\\dir", L""},
        {std::wstring(L"C:\\a\\..\\b"), std::wstring(L"C:\\b"), L""},
        // Long local paths: as configured, or in their long form when too long
        // for a content file's name.
        {std::wstring(L"\\\\?\\C:\\dlp"), std::wstring(L"\\\\?\\C:\\dlp"), L""},
        {deep, L"\\\\?\\" + deep, L""},
        // Content never goes to shares or device paths: no folder at all then.
        {std::wstring(L"\\\\server\\share\\dlp"), std::wstring(), L"a network share"},
        {std::wstring(L"//server/share"), std::wstring(), L"a network share"},
        {std::wstring(L"\\\\?\\UNC\\server\\share"), std::wstring(), L"a network share"},
        {std::wstring(L"\\\\.\\pipe\\x"), std::wstring(), L"a device path, not a local folder"},
        {std::wstring(L"\\\\?\\GLOBALROOT\\Device\\X"), std::wstring(),
         L"a device path, not a local folder"},
        {std::wstring(L"C:\\ok"), std::wstring(L"C:\\ok"), L""},
        {std::wstring(L""), std::nullopt, L""},
        {std::nullopt, std::nullopt, L""},
    };
    int n = 0;
    for (const Case& k : cases) {
        const std::wstring before = c.contentDirectory();
        // Each configuration brings a new key, which shows it has arrived.
        wchar_t key[8];
        // Two digits are needed because a key of odd length would be ignored and the wait below
        // would never end well: case 13 sends "0D" and waits for the byte 0x0D.
        swprintf(key, 8, L"%02X", ++n);
        ASSERT_EQ(agent.sendConfiguration(0, key, k.directory), PipeStatus::Success);
        ASSERT_TRUE(eventually([&] { return c.contentKey() == Bytes{static_cast<uint8_t>(n)}; }));
        EXPECT_EQ(c.contentDirectory(), k.expected.value_or(before)) << "case " << n;
        EXPECT_EQ(c.contentDirectoryRefused(), !k.refusal.empty()) << "case " << n;
        const std::wstring refusal = c.takeDirectoryRefusal();
        // The reason quotes the folder as it was configured, for example "//server/share" is a
        // network share, not a normalised form. The directory is dereferenced only when a refusal
        // is expected, so the missing one is never read.
        EXPECT_EQ(refusal, k.refusal.empty() ? L"" : L"\"" + *k.directory + L"\" is " + k.refusal)
            << "case " << n;
        EXPECT_EQ(c.takeDirectoryRefusal(), L"") << "case " << n << ": given twice";
    }
}

TEST_F(ScanClientTest, OpenSessionTakesOnlyTheMatchingUsableAnswer) {
    struct Case {
        TestAgent::SessionAnswer answer;
        // Long where an answer or a hang-up must end the wait, short where the time-out itself is
        // the expected result.
        uint32_t timeoutMs;
        Failure failure;  // code -1: succeeds with "S1"
    };
    const Case cases[] = {
        {TestAgent::SessionAnswer::WithID, kLongMs, {}},
        {TestAgent::SessionAnswer::OtherRequestFirst, kLongMs, {}},
        {TestAgent::SessionAnswer::Empty, kLongMs, {5, L"Failed to get a valid session ID"}},
        {TestAgent::SessionAnswer::Null, kLongMs, {5, L"Failed to get a valid session ID"}},
        {TestAgent::SessionAnswer::OtherRequestOnly,
         kShortMs,
         {1, L"Failed to open session. Request timed out"}},
        {TestAgent::SessionAnswer::None,
         kShortMs,
         {1, L"Failed to open session. Request timed out"}},
        {TestAgent::SessionAnswer::DropConnection,
         kLongMs,
         {6, L"Failed to open session. Disconnected from server"}},
    };
    for (const Case& k : cases) {
        TestAgent::Script s = script();
        s.session = k.answer;
        startAgent(s);
        DLPTimeouts t = testTimeouts();
        t.sessionMs = k.timeoutMs;
        DLPFFClient& c = connectedClient(t);
        std::wstring session;
        const auto start = std::chrono::steady_clock::now();
        // The assignment happens only if openSession returns, so session stays empty after a
        // failure.
        EXPECT_EQ(failureOf([&] { session = c.openSession(); }), k.failure)
            << "answer " << static_cast<int>(k.answer);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLongMs));
        if (k.failure.code == -1) {
            EXPECT_EQ(session, L"S1");
        }
        // After a hang-up the client has no connection left, so the follow-up request applies to
        // the other cases only.
        if (k.answer != TestAgent::SessionAnswer::DropConnection) {
            // The wait is over; the client still works.
            s.session = TestAgent::SessionAnswer::WithID;
            // A new ID shows that the second call got its own answer and not a late one to the
            // first, which would read S1.
            s.sessionID = L"next";
            agent_->setScript(s);
            EXPECT_EQ(c.openSession(), L"next");
        }
    }
}

// connectWithConfiguration waits twice: for the client configuration, then for the browser
// configuration. Missing the first one, or losing the agent, leaves the client disconnected.
// Missing just the second one throws as well but keeps the connection.
TEST_F(ScanClientTest, ConnectorWaitsForBothConfigurationsInEitherOrder) {
    using C = TestAgent::Configurations;
    struct Case {
        C configurations;
        std::optional<std::wstring> install;
        Failure failure;
        std::wstring expected;  // the install directory on success
        bool connected;
    };
    const std::wstring late =
        L"While connecting to firefox connector, firefox configuration was not received "
        L"within the timeout interval.";
    // An agent that hangs up is named as such, not as a time-out.
    const std::wstring dropped =
        L"While connecting to firefox connector, the agent disconnected before sending the "
        L"firefox configuration.";
    // In the ClientOnly case the call fails with code 1 and yet connected is true, so a caller
    // can't take the exception as proof that the client is unusable. A browser configuration
    // without a directory counts as received and gives an empty path.
    const Case cases[] = {
        {C::ClientThenBrowser, std::wstring(L"C:\\Agent"), {}, L"C:\\Agent", true},
        {C::BrowserThenClient, std::wstring(L"D:\\First"), {}, L"D:\\First", true},
        {C::ClientThenBrowser, std::nullopt, {}, L"", true},
        {C::ClientOnly, std::wstring(L"C:\\Agent"), {1, late}, L"", true},
        {C::BrowserOnly,
         std::wstring(L"C:\\Agent"),
         {1, L"Configuration not received"},
         L"",
         false},
        {C::None, std::wstring(L"C:\\Agent"), {1, L"Configuration not received"}, L"", false},
        {C::DropBeforeAny,
         std::wstring(L"C:\\Agent"),
         {6, L"Agent disconnected before sending the configuration"},
         L"",
         false},
        {C::ClientThenDrop, std::wstring(L"C:\\Agent"), {6, dropped}, L"", false},
    };
    for (const Case& k : cases) {
        TestAgent::Script s = script();
        s.configurations = k.configurations;
        s.installDirectory = k.install;
        startAgent(s);
        DLPTimeouts t = testTimeouts();
        t.connectMs = kShortMs;
        t.browserConfigurationMs = kShortMs;
        DLPFFClient& c = makeClient(t);
        std::wstring install = L"unchanged";
        EXPECT_EQ(failureOf([&] { c.connectWithConfiguration(install); }), k.failure)
            << "order " << static_cast<int>(k.configurations);
        // The output parameter is written on success only, so for failing cases the expected
        // column isn't consulted.
        EXPECT_EQ(install, k.failure.code == -1 ? k.expected : L"unchanged");
        EXPECT_EQ(c.isConnected(), k.connected) << "order " << static_cast<int>(k.configurations);
        // Includes the ClientOnly case, where connecting threw: the client still has its key and
        // content directory, which is enough for a scan.
        if (k.connected) {
            EXPECT_EQ(fullScan(c, L"https://a.test/", Bytes{1}), (ScanVerdict{0, 0}));
        }
    }
}

// A browser configuration may arrive at any time after connecting. One without a directory clears
// the stored path, unlike the content directory, which a missing value leaves alone.
TEST_F(ScanClientTest, LaterBrowserConfigurationReplacesTheInstallDirectory) {
    TestAgent& agent = startAgent(script());
    DLPFFClient& c = connectedClient();
    EXPECT_EQ(c.installDirectory(), L"C:\\Agent");
    ASSERT_EQ(agent.sendBrowserConfiguration(0, std::wstring(L"E:\\Moved")), PipeStatus::Success);
    EXPECT_TRUE(eventually([&] { return c.installDirectory() == L"E:\\Moved"; }));
    ASSERT_EQ(agent.sendBrowserConfiguration(0, std::nullopt), PipeStatus::Success);
    EXPECT_TRUE(eventually([&] { return c.installDirectory().empty(); }));
    EXPECT_TRUE(c.isConnected());
}

// scanThenClose: the close-session follows the answer from the client's
// listener, the same message that closeSession sends; when the request ends
// without its answer, the close stays the caller's and the client sends
// nothing of its own (before, after or at the disconnect).
TEST_F(ScanClientTest, TheCloseAfterTheAnswerGoesOnlyWhenTheAnswerCame) {
    struct Case {
        const char* label;
        TestAgent::ScanAnswer answer;
        bool answered;
    };
    const Case cases[] = {
        {"answered", TestAgent::ScanAnswer::Matching, true},
        {"no answer", TestAgent::ScanAnswer::None, false},
        {"a configuration instead", TestAgent::ScanAnswer::Configuration, false},
        {"agent hangs up", TestAgent::ScanAnswer::DropConnection, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        TestAgent::Script s = script();
        s.scan = k.answer;
        TestAgent& agent = startAgent(s);
        DLPTimeouts t = testTimeouts();
        t.requestMs = kShortMs;
        DLPFFClient& c = connectedClient(t);
        // Opening a session in two steps lets the content file be created while the agent's answer
        // is still on its way. The pending object has to live until awaitSession has used it.
        const std::unique_ptr<DLPFFClient::PendingSession> pending = c.sendOpenSession();
        std::unique_ptr<quarl_dlp::DLPContent> content = c.createContent(L"HTTP-DATA");
        const std::wstring session = c.awaitSession(*pending);
        bool closeLeft = !k.answered;
        // The result is ignored because the cases end differently: some return a verdict and
        // others throw. What matters here is who has to send the close.
        failureOf([&] { c.scanThenClose(session, *content, L"https://a.test/", closeLeft); });
        EXPECT_EQ(closeLeft, !k.answered);
        // The client has already lost its connection if the agent hung up, and disconnecting an
        // unconnected client may throw.
        if (c.isConnected()) {
            c.disconnect();
        }
        // After the pipe is gone no further message can arrive, so a count of zero closes is final
        // and not merely early.
        ASSERT_TRUE(agent.peer().waitForClientGone(0, kDeadlineMs));
        const auto closes = receivedOf<DLPCloseSessionMarshallable>();
        ASSERT_EQ(closes.size(), k.answered ? 1u : 0u);
        if (k.answered) {
            DLPCloseSessionMarshallable expected;
            expected.setSessionID(session);
            // Compares the whole message with one that has nothing but the session ID set, so an
            // extra field sent by the listener would show up.
            EXPECT_TRUE(closes[0]->equals(&expected));
        }
    }
}

// The destructor has to end the connection by itself; otherwise the agent would keep serving a
// client that no longer exists.
TEST_F(ScanClientTest, DestroyingAConnectedClientDropsItsConnection) {
    TestAgent& agent = startAgent(script());
    connectedClient();
    client_.reset();  // the owner forgot to disconnect
    EXPECT_TRUE(agent.peer().waitForClientGone(0, kDeadlineMs));
}

// The agent accepts the pipe and never reads: the connect message cannot go
// out, and connect fails once the connect time-out has passed.
TEST_F(ScanClientTest, ConnectToAnAgentThatNeverReadsFailsWithinTheConnectTimeOut) {
    name_ = quarl_test::uniqueName(L"deaf");
    // An empty script makes the server accept the client but neither read nor send.
    RawPipeServer agent(name_, RawPipeServer::Script{});
    ASSERT_TRUE(agent.start());
    DLPTimeouts timeouts = testTimeouts();
    timeouts.connectMs = kShortMs;
    DLPFFClient& c = makeClient(timeouts);
    std::wstring install = L"unchanged";
    // connectMs also limits the write of the connect message, so the failure is a send error with
    // code 3 and not the "Configuration not received" of an agent that reads but stays silent.
    EXPECT_EQ(failureOf([&] { c.connectWithConfiguration(install); }),
              (Failure{3, L"Error sending IPC message. [8]"}));
    EXPECT_EQ(install, L"unchanged");
    EXPECT_FALSE(c.isConnected());
    // The server is a local that is destroyed on return, before TearDown runs, so the client is
    // dropped here while its peer still exists.
    client_.reset();
}

// The agent configures the client and then stops reading: each operation that
// writes fails once the connect time-out has passed, the client reads as
// disconnected (so the next connect starts afresh) and disconnect returns.
TEST_F(ScanClientTest, OperationsOnAnAgentThatStopsReadingFailAndLeaveTheClientDisconnected) {
    struct Case {
        const char* name;
        std::function<void(DLPFFClient&)> operation;
    };
    const Case cases[] = {
        {"sendRequest",
         [](DLPFFClient& c) { c.sendRequest(std::make_unique<DLPBrowserRequestMarshallable>()); }},
        {"openSession", [](DLPFFClient& c) { c.openSession(); }},
        {"closeSession", [](DLPFFClient& c) { c.closeSession(L"session-1"); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto configuration = std::make_unique<DLPConfigurationMarshallable>();
        configuration->setKey(L"A1B2C3");
        configuration->setFileDirectory(directory_.path());
        auto browser = std::make_unique<DLPBrowserConfigurationMarshallable>();
        browser->setInstallDirectoryPath(L"C:\\agent");
        RawPipeServer::Script stalls;
        // Reading exactly one message lets the connect succeed; whatever the client writes
        // afterwards stays unread and blocks.
        stalls.reads = 1;  // the connect message
        stalls.frames.push_back(RawPipeServer::frameOf(std::move(configuration)));
        stalls.frames.push_back(RawPipeServer::frameOf(std::move(browser)));
        name_ = quarl_test::uniqueName(L"stalls");
        RawPipeServer agent(name_, std::move(stalls));
        ASSERT_TRUE(agent.start());

        DLPTimeouts timeouts = testTimeouts();
        timeouts.connectMs = kShortMs;
        DLPFFClient& c = makeClient(timeouts);
        std::wstring install;
        c.connectWithConfiguration(install);
        EXPECT_EQ(install, L"C:\\agent");
        // Makes sure that the server is done with its script, so the operation below meets a peer
        // that has stopped for good.
        ASSERT_TRUE(agent.waitForFramesWritten(kDeadlineMs));

        // The three operations fail alike, although openSession normally waits by its own
        // time-out: they don't get past the write, which connectMs limits.
        EXPECT_EQ(failureOf([&] { k.operation(c); }),
                  (Failure{3, L"Error sending IPC message. [8]"}));
        EXPECT_FALSE(c.isConnected());
        // Disconnect succeeds here although isConnected is already false, whereas on a client that
        // never connected it throws code 3. Cleaning up after a failed send therefore needs no
        // special handling.
        EXPECT_EQ(failureOf([&] { c.disconnect(); }), Failure{});
        // The server belongs to this pass of the loop, so the client must go before the pass ends.
        client_.reset();
    }
}

}  // namespace
