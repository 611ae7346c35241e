// The agent's service over real pipes under Wine, in process: the landed
// scan client and log controller talk to it as the browser would, and raw
// pipe clients misbehave. Pipe names carry the process ID, so these tests do
// not need the fixed names.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/Agent.h"
#include "agent/AgentErrorCodes.h"
#include "agent/ContentScanner.h"
#include "agent/EngineScanner.h"
#include "agent/FixedVerdictScanner.h"
#include "agent/LogServer.h"
#include "agent/LogSession.h"
#include "dlp/DLPContent.h"
#include "dlp/DLPException.h"
#include "dlp/DLPFFClient.h"
#include "dlp/DLPOpenSessionMarshallable.h"
#include "dlp/HexCodec.h"
#include "ipc/ClientPipeConnection.h"
#include "ipc/CryptoMessageHeader.h"
#include "ipc/IPCConnectMarshallable.h"
#include "ipc/IPCEnvelopeCodec.h"
#include "ipc/PipeFrameReader.h"
#include "ipc/PipeMessageHeader.h"
#include "ipc/SendPipeMessage.h"
#include "logging/IPCLogStatementMarshallable.h"
#include "logging/IPCLoggerController.h"
#include "tests/agent/AgentTestSupport.h"
#include "tests/support/Eventually.h"
#include "util/ScopedHandle.h"

namespace {

using quarl_agent::Agent;
using quarl_agent::BrowserScanRequest;
using quarl_agent::ScanDecision;
using quarl_dlp::DLPFFClient;
using quarl_dlp::ScanVerdict;
using quarl_test::linesOf;
using quarl_test::narrow;
using quarl_test::TempTree;
using Bytes = std::vector<uint8_t>;

constexpr DWORD kDeadlineMs = 20000;  // only a hang reaches it

quarl_dlp::DLPTimeouts shortTimeouts() {
    quarl_dlp::DLPTimeouts t;
    t.connectMs = kDeadlineMs;
    t.sessionMs = kDeadlineMs;
    t.browserConfigurationMs = kDeadlineMs;
    t.requestMs = kDeadlineMs;
    return t;
}

using quarl_test::eventually;

std::wstring uniquePipeName(const wchar_t* label) {
    static std::atomic<int> counter{0};
    return L"quarl-agent-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter) + L"-" + label;
}

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

size_t countContaining(const std::vector<std::string>& lines, const std::string& part) {
    size_t n = 0;
    for (const std::string& line : lines) {
        n += line.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
}

// A scanner for tests: records what it was asked and the unmasked content it
// read, and answers as `choose` says (allow when empty). With the gate closed
// it stops after the first chunk until the gate opens.
class RecordingScanner : public quarl_agent::ContentScanner {
  public:
    struct Seen {
        BrowserScanRequest request;
        bool hadContent = false;
        bool readToEnd = false;
        std::string content;
    };
    using Chooser = std::function<ScanDecision(const BrowserScanRequest&, const std::string&)>;

    explicit RecordingScanner(Chooser choose = {}) : choose_(std::move(choose)) {}

    ScanDecision scan(const BrowserScanRequest& request,
                      quarl_agent::ContentSource* content) override {
        Seen seen;
        seen.request = request;
        seen.hadContent = content != nullptr;
        seen.readToEnd = true;
        if (content != nullptr) {
            uint8_t buffer[4096];
            bool first = true;
            for (;;) {
                size_t got = 0;
                if (!content->read(buffer, sizeof buffer, got)) {
                    seen.readToEnd = false;
                    break;
                }
                if (got == 0) {
                    break;
                }
                seen.content.append(buffer, buffer + got);
                if (first) {
                    first = false;
                    waitAtGate();
                }
            }
        }
        ScanDecision decision =
            seen.readToEnd
                ? (choose_ ? choose_(request, seen.content)
                           : ScanDecision{ScanDecision::kAllow, 0, L"ok"})
                : ScanDecision{ScanDecision::kBlock,
                               quarl_agent::AgentErrorCode::kContentUnreadable, L"read ended"};
        std::lock_guard<std::mutex> lock(lock_);
        seen_.push_back(seen);
        return decision;
    }

    std::vector<Seen> seen() const {
        std::lock_guard<std::mutex> lock(lock_);
        return seen_;
    }
    void closeGate() {
        std::lock_guard<std::mutex> lock(lock_);
        gateOpen_ = false;
    }
    void openGate() {
        std::lock_guard<std::mutex> lock(lock_);
        gateOpen_ = true;
        changed_.notify_all();
    }
    bool waitUntilAtGate() {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, std::chrono::milliseconds(kDeadlineMs),
                                 [this] { return atGate_ > 0; });
    }

  private:
    void waitAtGate() {
        std::unique_lock<std::mutex> lock(lock_);
        ++atGate_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return gateOpen_; });
    }

    Chooser choose_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
    bool gateOpen_ = true;
    int atGate_ = 0;
};

// Writes any bytes as one pipe message, with no header added.
class NoHeader : public PipeMessageHeader {
  public:
    const uint8_t* mask(const uint8_t*, size_t) override { return nullptr; }
    size_t length() const override { return 0; }
    bool verify(const uint8_t*, size_t) const override { return false; }
};

// A pipe client that speaks the wire format by hand, to misbehave.
class RawClient {
  public:
    bool connect(const std::wstring& path) { return pipe_.connect(path) == PipeStatus::Success; }
    PipeStatus send(std::unique_ptr<IPCMessageMarshallable> message) {
        return pipe_.write(*IPCEnvelopeCodec::encode(std::move(message)), kDeadlineMs);
    }
    PipeStatus sendBytes(const Bytes& bytes) {
        SendPipeMessage frame(bytes.data(), bytes.size(), std::make_unique<NoHeader>());
        return pipe_.write(frame);
    }
    PipeStatus sendValidFrame(const Bytes& payload) {
        SendPipeMessage frame(payload.data(), payload.size(),
                              std::make_unique<CryptoMessageHeader>());
        return pipe_.write(frame);
    }
    // Reads frames until the pipe ends or the deadline passes (then the read
    // is stopped and the status is Stopped). Returns the ending status and
    // counts the frames read.
    PipeStatus readUntilEnd(size_t& frames) {
        frames = 0;
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> guard(lock);
            if (!done.wait_for(guard, std::chrono::milliseconds(kDeadlineMs),
                               [&] { return finished; })) {
                pipe_.stopRead();
            }
        });
        PipeStatus status = PipeStatus::Success;
        for (;;) {
            PipeFrameReader::Frame frame;
            status = PipeFrameReader::read(pipe_, frame);
            if (status != PipeStatus::Success) {
                break;
            }
            ++frames;
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            finished = true;
        }
        done.notify_all();
        watchdog.join();
        return status;
    }
    // Reads exactly one frame (the deadline applies as above).
    PipeStatus readOne() {
        PipeFrameReader::Frame frame;
        return PipeFrameReader::read(pipe_, frame);
    }

  private:
    ClientPipeConnection pipe_;
};

class AgentServiceTest : public ::testing::Test {
  protected:
    AgentServiceTest() : tree_(L"service") {
        content_ = tree_.makeDirectory(L"content");
        settings_.connectorPipe = L"\\\\.\\pipe\\" + connectorName_;
        settings_.logPipe = L"\\\\.\\pipe\\" + logName_;
        settings_.contentDirectory = content_;
        settings_.installDirectory = L"C:\\Program Files\\Quarl DLP";
        settings_.logFile = tree_.path(L"agent.log");
        settings_.decisionsFile = tree_.path(L"decisions.jsonl");
    }
    ~AgentServiceTest() override {
        clients_.clear();
        if (agent_) {
            agent_->stop();
        }
    }

    Agent& startAgent(std::unique_ptr<quarl_agent::ContentScanner> scanner) {
        agent_ = std::make_unique<Agent>(settings_, std::move(scanner));
        std::wstring error;
        EXPECT_TRUE(agent_->start(error)) << narrow(error);
        return *agent_;
    }
    RecordingScanner& startRecording(RecordingScanner::Chooser choose = {}) {
        auto scanner = std::make_unique<RecordingScanner>(std::move(choose));
        RecordingScanner& ref = *scanner;
        startAgent(std::move(scanner));
        return ref;
    }
    DLPFFClient& connectedClient() {
        clients_.push_back(std::make_unique<DLPFFClient>(connectorName_, shortTimeouts()));
        std::wstring install;
        clients_.back()->connectWithConfiguration(install);
        EXPECT_EQ(install, settings_.installDirectory);
        return *clients_.back();
    }
    static ScanVerdict fullScan(DLPFFClient& c, const std::wstring& url, const std::string& data) {
        const std::wstring session = c.openSession();
        std::unique_ptr<quarl_dlp::DLPContent> content = c.createContent(L"HTTP-DATA");
        content->open();
        content->write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        content->close(true);
        const ScanVerdict verdict = c.scan(session, *content, url);
        c.closeSession(session);
        return verdict;
    }
    std::vector<std::string> logLines() const { return linesOf(settings_.logFile); }

    TempTree tree_;
    std::wstring content_;
    std::wstring connectorName_ = uniquePipeName(L"connector");
    std::wstring logName_ = uniquePipeName(L"log");
    Agent::Settings settings_;
    std::unique_ptr<Agent> agent_;
    std::vector<std::unique_ptr<DLPFFClient>> clients_;
};

TEST_F(AgentServiceTest, EachConnectionGetsItsOwnKeyTheContentDirectoryAndTheInstallDirectory) {
    startRecording();
    DLPFFClient& a = connectedClient();
    DLPFFClient& b = connectedClient();
    EXPECT_EQ(a.contentKey().size(), 16u);
    EXPECT_EQ(b.contentKey().size(), 16u);
    EXPECT_NE(a.contentKey(), b.contentKey());
    EXPECT_EQ(a.contentDirectory(), content_);
    EXPECT_EQ(b.contentDirectory(), content_);
    EXPECT_EQ(a.installDirectory(), settings_.installDirectory);
}

TEST_F(AgentServiceTest, ARelativeContentDirectoryIsHandedOutAsAFullPath) {
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(tree_.root().c_str()));
    settings_.contentDirectory = L"relative\\";
    startRecording();
    SetCurrentDirectoryW(previous);
    DLPFFClient& c = connectedClient();
    EXPECT_EQ(c.contentDirectory(), tree_.path(L"relative"));
    EXPECT_EQ(fullScan(c, L"https://x.test/", "data"), (ScanVerdict{0, 0}));
    EXPECT_TRUE(tree_.entries(L"relative").empty());
}

TEST_F(AgentServiceTest, EachRequestGetsItsVerdictAndItsFileIsDeleted) {
    RecordingScanner& scanner =
        startRecording([](const BrowserScanRequest&, const std::string& body) {
            return body.find("card=") != std::string::npos
                       ? ScanDecision{ScanDecision::kBlock, 0, L"card"}
                       : ScanDecision{ScanDecision::kAllow, 0, L"clean"};
        });
    DLPFFClient& a = connectedClient();
    DLPFFClient& b = connectedClient();
    const std::string blocked = "POST /pay HTTP/1.1\r\n\r\ncard=4111111111111111";
    const std::string allowed = "POST /note HTTP/1.1\r\n\r\ntext=hello";
    EXPECT_EQ(fullScan(a, L"https://shop.test/pay", blocked), (ScanVerdict{1, 0}));
    EXPECT_EQ(fullScan(b, L"https://notes.test/", allowed), (ScanVerdict{0, 0}));
    EXPECT_EQ(fullScan(a, L"https://notes.test/2", allowed), (ScanVerdict{0, 0}));
    EXPECT_TRUE(tree_.entries(L"content").empty());

    const auto seen = scanner.seen();
    ASSERT_EQ(seen.size(), 3u);
    // Unmasked with each connection's key; session IDs are unique.
    EXPECT_EQ(seen[0].content, blocked);
    EXPECT_EQ(seen[1].content, allowed);
    EXPECT_EQ(seen[2].content, allowed);
    EXPECT_EQ(seen[0].request.url, L"https://shop.test/pay");
    EXPECT_EQ(seen[0].request.contentName, L"HTTP-DATA");
    EXPECT_TRUE(seen[0].request.isComplete);
    const std::set<std::wstring> sessions = {seen[0].request.sessionID, seen[1].request.sessionID,
                                             seen[2].request.sessionID};
    EXPECT_EQ(sessions.size(), 3u);

    const auto decisions = linesOf(settings_.decisionsFile);
    ASSERT_EQ(decisions.size(), 3u);
    EXPECT_NE(decisions[0].find("\"url\":\"https://shop.test/pay\""), std::string::npos);
    EXPECT_NE(decisions[0].find("\"action\":1,\"errorCode\":0,\"decision\":\"card\""),
              std::string::npos);
    EXPECT_NE(decisions[0].find("\"requestID\":" + std::to_string(seen[0].request.requestID)),
              std::string::npos);
    EXPECT_NE(decisions[1].find("\"action\":0,\"errorCode\":0,\"decision\":\"clean\""),
              std::string::npos);
}

TEST_F(AgentServiceTest, ThePolicyEngineDecidesAndItsDecisionLineIsRecorded) {
    settings_.makeScanner = [](quarl_agent::AgentLog&, std::wstring&) {
        return std::make_unique<quarl_agent::EngineScanner>(
            quarl_agent::EngineScanner::loadDefault());
    };
    startAgent(nullptr);
    DLPFFClient& c = connectedClient();
    const std::string card =
        "POST /pay HTTP/1.1\r\nHost: shop.test\r\nContent-Type: "
        "application/x-www-form-urlencoded\r\n\r\nname=a&card=4111+1111+1111+1111";
    const std::string notCard = card.substr(0, card.size() - 1) + "2";
    EXPECT_EQ(fullScan(c, L"https://shop.test/pay", card), (ScanVerdict{1, 0}));
    EXPECT_EQ(fullScan(c, L"https://shop.test/pay", notCard), (ScanVerdict{0, 0}));
    EXPECT_TRUE(tree_.entries(L"content").empty());

    const auto decisions = linesOf(settings_.decisionsFile);
    ASSERT_EQ(decisions.size(), 2u);
    for (const char* part :
         {"\"url\":\"https://shop.test/pay\",\"method\":\"POST\"", "\"verdict\":\"block\"",
          "\"id\":\"payment-cards\"", "\"offset\":12,\"length\":19,\"preview\":\"****1111\"",
          ",\"action\":1,\"errorCode\":0}"}) {
        EXPECT_NE(decisions[0].find(part), std::string::npos) << part << " in " << decisions[0];
    }
    EXPECT_EQ(decisions[0].find("1111+1111"), std::string::npos) << decisions[0];
    EXPECT_NE(decisions[1].find("\"verdict\":\"allow\",\"reason\":\"rules\",\"rules\":[]"),
              std::string::npos)
        << decisions[1];
    EXPECT_NE(decisions[1].find("\"connection\":"), std::string::npos) << decisions[1];
}

TEST_F(AgentServiceTest, TheConnectionsOwnKeyIsUsedNotTheOneInTheRequest) {
    RecordingScanner& scanner = startRecording();
    DLPFFClient& c = connectedClient();
    const std::wstring session = c.openSession();
    std::unique_ptr<quarl_dlp::DLPContent> content = c.createContent(L"HTTP-DATA");
    const std::string data = "POST / HTTP/1.1\r\n\r\nbody";
    content->open();
    content->write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    content->close(true);
    // The same file described with another key.
    const uint8_t otherKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    quarl_dlp::DLPContent forged(L"HTTP-DATA", content->path(), otherKey, sizeof otherKey);
    forged.close(true);
    EXPECT_EQ(c.scan(session, forged, L"https://x.test/"), (ScanVerdict{0, 0}));
    ASSERT_EQ(scanner.seen().size(), 1u);
    EXPECT_EQ(scanner.seen()[0].content, data);
    EXPECT_EQ(countContaining(logLines(), "names another key than its connection's"), 1u);
    EXPECT_TRUE(tree_.entries(L"content").empty());
}

TEST_F(AgentServiceTest, ContentOutsideItsDirectoryIsRefusedNeverReadAndLogged) {
    RecordingScanner& scanner = startRecording();
    tree_.makeDirectory(L"other");
    tree_.makeDirectory(L"content\\sub");
    const std::wstring outside = tree_.path(L"outside.txt");
    const std::wstring other = tree_.path(L"other\\DLP1.tmp");
    const std::wstring nested = tree_.path(L"content\\sub\\DLP2.tmp");
    const std::wstring linked = content_ + L"\\DLP3.tmp";
    for (const std::wstring& p : {outside, other, nested}) {
        ASSERT_TRUE(quarl_test::writeWholeFile(p, quarl_test::bytesOf("secret")));
    }
    ASSERT_TRUE(CreateHardLinkW(linked.c_str(), outside.c_str(), nullptr));
    struct Case {
        std::wstring path;
        int32_t errorCode;
    };
    const std::vector<Case> cases = {
        {content_ + L"\\..\\outside.txt", quarl_agent::AgentErrorCode::kContentRefused},
        {other, quarl_agent::AgentErrorCode::kContentRefused},
        {nested, quarl_agent::AgentErrorCode::kContentRefused},
        {linked, quarl_agent::AgentErrorCode::kContentRefused},
        {L"\\\\.\\pipe\\" + logName_, quarl_agent::AgentErrorCode::kContentRefused},
        {content_ + L"\\missing.tmp", quarl_agent::AgentErrorCode::kContentUnavailable},
    };
    DLPFFClient& c = connectedClient();
    const std::vector<uint8_t> key = c.contentKey();
    for (const Case& k : cases) {
        const std::wstring session = c.openSession();
        quarl_dlp::DLPContent item(L"HTTP-DATA", k.path, key.data(), key.size());
        item.close(true);
        EXPECT_EQ(c.scan(session, item, L"https://x.test/"), (ScanVerdict{1, k.errorCode}))
            << narrow(k.path);
        c.closeSession(session);
    }
    EXPECT_TRUE(scanner.seen().empty());
    for (const std::wstring& p : {outside, other, nested, linked}) {
        EXPECT_EQ(quarl_test::readWholeFile(p), "secret") << narrow(p);
    }
    const auto lines = logLines();
    EXPECT_EQ(countContaining(lines, ": content refused, "), 5u);
    EXPECT_EQ(countContaining(lines, ": content unavailable, "), 1u);
    // The connection goes on.
    EXPECT_EQ(fullScan(c, L"https://x.test/ok", "fine"), (ScanVerdict{0, 0}));
}

// Another client names a browser's pending content file: with a session it
// did not open, the agent answers before it opens anything; with a session of
// its own but as another user, the file is answered like a missing one. The
// file is neither read nor deleted either way, and its own client's scan then
// reads it.
TEST_F(AgentServiceTest, AnotherClientCanNeitherReadNorDeleteAPendingContentFile) {
    std::atomic<bool> nextIsAnotherUser{false};
    settings_.identifyClientForTesting = [&](IPCServerConnection& connection,
                                             ServerPipeConnection::ClientToken& token) {
        if (!connection.clientToken(token)) {
            return false;
        }
        if (nextIsAnotherUser.exchange(false)) {
            // Wine runs every process as one user: this connection stands
            // for a client of another user.
            token.user = token.defaultOwner = L"S-1-5-21-1-2-3-1001";
        }
        return true;
    };
    RecordingScanner& scanner = startRecording();
    DLPFFClient& victim = connectedClient();
    DLPFFClient& sameUser = connectedClient();
    nextIsAnotherUser = true;
    DLPFFClient& otherUser = connectedClient();
    const std::wstring victimSession = victim.openSession();
    std::unique_ptr<quarl_dlp::DLPContent> content = victim.createContent(L"HTTP-DATA");
    const std::string data = "POST /login HTTP/1.1\r\n\r\npassword=hunter2";
    content->open();
    content->write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    content->close(true);
    const auto nameOf = [](DLPFFClient& client, const std::wstring& path) {
        const std::vector<uint8_t> key = client.contentKey();
        auto item =
            std::make_unique<quarl_dlp::DLPContent>(L"HTTP-DATA", path, key.data(), key.size());
        item->close(true);
        return item;
    };
    const ScanVerdict unknownSession{1, quarl_agent::AgentErrorCode::kUnknownSession};
    const ScanVerdict unavailable{1, quarl_agent::AgentErrorCode::kContentUnavailable};
    // Sessions it never opened, its own connection's or the victim's.
    EXPECT_EQ(sameUser.scan(L"S-made-up", *nameOf(sameUser, content->path()), L"https://x.test/"),
              unknownSession);
    EXPECT_EQ(sameUser.scan(victimSession, *nameOf(sameUser, content->path()), L"https://x.test/"),
              unknownSession);
    // Another user, in a session of its own: the answer of a missing name.
    const std::wstring otherSession = otherUser.openSession();
    EXPECT_EQ(otherUser.scan(otherSession, *nameOf(otherUser, content->path()), L"https://x.test/"),
              unavailable);
    EXPECT_EQ(otherUser.scan(otherSession, *nameOf(otherUser, content_ + L"\\DLPmissing.tmp"),
                             L"https://x.test/"),
              unavailable);
    EXPECT_TRUE(scanner.seen().empty());
    ASSERT_TRUE(quarl_test::exists(content->path()));
    const auto lines = logLines();
    EXPECT_EQ(countContaining(lines, "in a session it did not open"), 2u);
    EXPECT_EQ(countContaining(lines, ", not by the client"), 1u);
    // The victim's own scan finds its file whole.
    EXPECT_EQ(victim.scan(victimSession, *content, L"https://x.test/"), (ScanVerdict{0, 0}));
    ASSERT_EQ(scanner.seen().size(), 1u);
    EXPECT_EQ(scanner.seen()[0].content, data);
    EXPECT_TRUE(tree_.entries(L"content").empty());
}

// Decision lines written without an engine decision: a content path the
// agent refuses, a session the connection did not open, and the fixed-verdict
// scanner. A URL with a card number or a key in it is recorded only as
// scheme://host/[redacted]; a harmless one stays as it was sent.
TEST_F(AgentServiceTest, DecisionLinesWithoutAnEngineDecisionKeepNoSecretOfTheUrl) {
    startAgent(std::make_unique<quarl_agent::FixedVerdictScanner>(ScanDecision::kAllow));
    DLPFFClient& c = connectedClient();
    const std::vector<uint8_t> key = c.contentKey();
    enum class Kind { kRefusedPath, kUnknownSession, kFixedVerdict };
    struct Case {
        Kind kind;
        std::wstring url;
        std::string recorded;  // the url field as the line must show it
        ScanVerdict verdict;
    };
    const ScanVerdict refused{1, quarl_agent::AgentErrorCode::kContentRefused};
    const ScanVerdict unknown{1, quarl_agent::AgentErrorCode::kUnknownSession};
    const ScanVerdict fixed{0, 0};
    const std::wstring card = L"https://shop.test/pay?card=4111111111111111";
    const std::wstring awsKey = L"https://api.test/k?id=AKIAIOSFODNN7EXAMPLE";
    const std::wstring harmless = L"https://shop.test/search?q=shoes";
    const std::vector<Case> cases = {
        {Kind::kRefusedPath, card, "https://shop.test/[redacted]", refused},
        {Kind::kRefusedPath, harmless, narrow(harmless), refused},
        {Kind::kUnknownSession, awsKey, "https://api.test/[redacted]", unknown},
        {Kind::kUnknownSession, harmless, narrow(harmless), unknown},
        {Kind::kFixedVerdict, card, "https://shop.test/[redacted]", fixed},
        {Kind::kFixedVerdict, awsKey, "https://api.test/[redacted]", fixed},
        {Kind::kFixedVerdict, harmless, narrow(harmless), fixed},
    };
    const std::wstring outside = tree_.path(L"outside.txt");
    ASSERT_TRUE(quarl_test::writeWholeFile(outside, quarl_test::bytesOf("secret")));
    for (const Case& k : cases) {
        SCOPED_TRACE(narrow(k.url));
        if (k.kind == Kind::kRefusedPath) {
            const std::wstring session = c.openSession();
            quarl_dlp::DLPContent item(L"HTTP-DATA", outside, key.data(), key.size());
            item.close(true);
            EXPECT_EQ(c.scan(session, item, k.url), k.verdict);
            c.closeSession(session);
            continue;
        }
        std::unique_ptr<quarl_dlp::DLPContent> content = c.createContent(L"HTTP-DATA");
        content->open();
        content->write(reinterpret_cast<const uint8_t*>("x"), 1);
        content->close(true);
        if (k.kind == Kind::kUnknownSession) {
            EXPECT_EQ(c.scan(L"S-never-opened", *content, k.url), k.verdict);
        } else {
            const std::wstring session = c.openSession();
            EXPECT_EQ(c.scan(session, *content, k.url), k.verdict);
            c.closeSession(session);
        }
    }
    const auto decisions = linesOf(settings_.decisionsFile);
    ASSERT_EQ(decisions.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_NE(decisions[i].find("\"url\":\"" + cases[i].recorded + "\""), std::string::npos)
            << decisions[i];
        EXPECT_NE(decisions[i].find("\"errorCode\":" + std::to_string(cases[i].verdict.errorCode)),
                  std::string::npos)
            << decisions[i];
    }
    const std::string all = quarl_test::readWholeFile(settings_.decisionsFile) +
                            quarl_test::readWholeFile(settings_.logFile);
    EXPECT_EQ(all.find("4111111111111111"), std::string::npos);
    EXPECT_EQ(all.find("AKIAIOSFODNN7EXAMPLE"), std::string::npos);
}

// What a misbehaving client sends; each closes only its own connection.
struct Misbehaviour {
    const char* name;
    bool connectFirst;  // sends the connect message (and reads both configurations) first
    std::function<void(RawClient&)> send;
    const char* logged;
};

TEST_F(AgentServiceTest, AMisbehavingClientLosesOnlyItsOwnConnection) {
    startRecording();
    DLPFFClient& good = connectedClient();
    auto connectMessage = [] {
        auto connect = std::make_unique<IPCConnectMarshallable>();
        connect->setConnectionID(L"raw");
        return connect;
    };
    const std::vector<Misbehaviour> cases = {
        {"garbage before anything", false,
         [](RawClient& r) { r.sendBytes(quarl_test::bytesOf("not a frame at all")); },
         "a pipe message that is not a valid frame"},
        {"open-session before connect", false,
         [](RawClient& r) { r.send(std::make_unique<DLPOpenSessionMarshallable>()); },
         "before the connect message"},
        {"garbage after connect", true, [](RawClient& r) { r.sendBytes(Bytes(300, 0xEE)); },
         "a pipe message that is not a valid frame"},
        {"undecodable envelope", true,
         [](RawClient& r) { r.sendValidFrame(quarl_test::bytesOf("\x01\x41 nonsense")); },
         "a message that cannot be decoded"},
        {"a message the connector does not take", true,
         [](RawClient& r) { r.send(std::make_unique<IPCLogStatementMarshallable>()); },
         "a message that cannot be decoded"},
        // Above the transport's frame cap once it has one; until then it is a
        // frame whose envelope does not decode. Either way the connection ends.
        {"oversized message", true, [](RawClient& r) { r.sendValidFrame(Bytes(17u << 20, 0x41)); },
         "; connection closed"},
        {"second connect", true, [&](RawClient& r) { r.send(connectMessage()); },
         "a second connect message"},
    };
    for (const Misbehaviour& m : cases) {
        SCOPED_TRACE(m.name);
        RawClient raw;
        ASSERT_TRUE(raw.connect(settings_.connectorPipe));
        if (m.connectFirst) {
            ASSERT_EQ(raw.send(connectMessage()), PipeStatus::Success);
            ASSERT_EQ(raw.readOne(), PipeStatus::Success);  // client configuration
            ASSERT_EQ(raw.readOne(), PipeStatus::Success);  // browser configuration
        }
        const size_t before = countContaining(logLines(), m.logged);
        m.send(raw);
        size_t frames = 0;
        EXPECT_EQ(raw.readUntilEnd(frames), PipeStatus::Disconnected);
        EXPECT_EQ(frames, 0u);
        EXPECT_TRUE(
            eventually([&] { return countContaining(logLines(), m.logged) == before + 1; }));
        // The well-behaved client goes on.
        EXPECT_EQ(fullScan(good, L"https://x.test/", "ok"), (ScanVerdict{0, 0}));
    }
    EXPECT_EQ(countContaining(logLines(), "; connection closed"), cases.size());
}

TEST_F(AgentServiceTest, AClientThatKeepsTooManySessionsOpenIsClosed) {
    settings_.maxOpenSessions = 3;
    startRecording();
    DLPFFClient& c = connectedClient();
    DLPFFClient& other = connectedClient();
    std::set<std::wstring> ids;
    for (int i = 0; i < 3; ++i) {
        ids.insert(c.openSession());
    }
    EXPECT_EQ(ids.size(), 3u);
    // Closing one makes room for another.
    c.closeSession(*ids.begin());
    c.openSession();
    EXPECT_THROW(c.openSession(), quarl_dlp::DLPException);
    EXPECT_TRUE(eventually([&] { return !c.isConnected(); }));
    EXPECT_EQ(countContaining(logLines(), "more than 3 sessions open at once; connection closed"),
              1u);
    EXPECT_EQ(fullScan(other, L"https://x.test/", "ok"), (ScanVerdict{0, 0}));
}

TEST_F(AgentServiceTest, ConnectionsBeyondTheLimitWaitUntilOneGoes) {
    settings_.connectorLimits.quota = {2, 0, 2};
    startRecording();
    DLPFFClient& first = connectedClient();
    {
        RawClient second;
        ASSERT_TRUE(second.connect(settings_.connectorPipe));
        EXPECT_TRUE(eventually([&] { return agent_->liveConnectorConnections() == 2; }));
        // No instance is left for a third client.
        HANDLE third = CreateFileW(settings_.connectorPipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(third, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_BUSY));
        if (third != INVALID_HANDLE_VALUE) {
            CloseHandle(third);
        }
    }
    // The raw client has gone: a new client is served again.
    DLPFFClient& later = connectedClient();
    EXPECT_EQ(fullScan(later, L"https://x.test/", "ok"), (ScanVerdict{0, 0}));
    EXPECT_EQ(fullScan(first, L"https://x.test/", "ok"), (ScanVerdict{0, 0}));
    // Once per time the connections were all in use (with the raw client,
    // then with the later one), not once per retry.
    EXPECT_TRUE(eventually(
        [&] { return countContaining(logLines(), "no client can be accepted now") == 2; }));
}

TEST_F(AgentServiceTest, AClientThatNeverSendsItsConnectMessageIsClosed) {
    settings_.connectorLimits.deadlines.connectMs = 300;
    startRecording();
    RawClient silent;
    ASSERT_TRUE(silent.connect(settings_.connectorPipe));
    DLPFFClient& good = connectedClient();
    size_t frames = 0;
    EXPECT_EQ(silent.readUntilEnd(frames), PipeStatus::Disconnected);
    EXPECT_EQ(frames, 0u);
    EXPECT_TRUE(eventually([&] {
        return countContaining(logLines(), "no connect message within 300 ms; connection closed") ==
               1;
    }));
    // A client that did connect in time is never closed by the deadline.
    Sleep(2 * settings_.connectorLimits.deadlines.connectMs);
    EXPECT_EQ(fullScan(good, L"https://x.test/", "ok"), (ScanVerdict{0, 0}));
}

// One process holds its share of the connections past the connect message:
// the next client it opens is closed at once (logged once, not per try),
// while other connections go on, and a slot it gives back serves it again.
// The per-user share with its reserve is the quota's (ConnectionQuotaTest):
// under Wine every process runs as the same user.
TEST_F(AgentServiceTest, AProcessCannotHoldMoreThanItsShareOfEitherPipe) {
    constexpr size_t kPerProcess = 3;
    settings_.connectorLimits.quota = {16, 4, kPerProcess};
    settings_.logLimits.quota = {16, 4, kPerProcess};
    startRecording();
    auto connectMessage = [] {
        auto connect = std::make_unique<IPCConnectMarshallable>();
        connect->setConnectionID(L"holder");
        return connect;
    };
    for (const std::wstring& pipe : {settings_.connectorPipe, settings_.logPipe}) {
        SCOPED_TRACE(narrow(pipe));
        std::vector<std::unique_ptr<RawClient>> held;
        for (size_t i = 0; i < kPerProcess; ++i) {
            held.push_back(std::make_unique<RawClient>());
            ASSERT_TRUE(held.back()->connect(pipe));
            ASSERT_EQ(held.back()->send(connectMessage()), PipeStatus::Success);
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            RawClient refused;
            ASSERT_TRUE(refused.connect(pipe));
            size_t frames = 0;
            EXPECT_EQ(refused.readUntilEnd(frames), PipeStatus::Disconnected);
            EXPECT_EQ(frames, 0u);
        }
        EXPECT_TRUE(eventually([&] {
            return countContaining(logLines(), narrow(pipe) + ": a client of process " +
                                                   std::to_string(GetCurrentProcessId())) == 1;
        }));
        EXPECT_EQ(countContaining(logLines(), "refused, its process holds 3 connections"),
                  pipe == settings_.connectorPipe ? 1u : 2u);
        held.pop_back();
        // The slot comes back once the agent has seen the connection end.
        EXPECT_TRUE(eventually([&] {
            RawClient again;
            if (!again.connect(pipe) || again.send(connectMessage()) != PipeStatus::Success) {
                return false;
            }
            if (pipe == settings_.logPipe) {
                return true;  // nothing comes back on the log pipe
            }
            return again.readOne() == PipeStatus::Success;  // its configuration
        }));
    }
}

// One user holds all it may of the connector (the total less the share kept
// for others) from several connections: its next one is refused, while a
// client of another user is still served from the reserve.
TEST_F(AgentServiceTest, AUserWhoHoldsItsShareLeavesTheReserveToOtherUsers) {
    settings_.connectorLimits.quota = {6, 2, 6};
    std::atomic<bool> attacker{true};
    settings_.connectorLimits.countUserForTesting = [&](DWORD) {
        return attacker ? std::wstring(L"S-1-5-21-1-2-3-1001") : std::wstring(L"S-victim");
    };
    startRecording();
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(held.back()->connect(settings_.connectorPipe));
    }
    EXPECT_TRUE(eventually([&] { return agent_->liveConnectorConnections() == 4; }));
    RawClient refused;
    ASSERT_TRUE(refused.connect(settings_.connectorPipe));
    size_t frames = 0;
    EXPECT_EQ(refused.readUntilEnd(frames), PipeStatus::Disconnected);
    EXPECT_TRUE(eventually([&] {
        return countContaining(
                   logLines(),
                   "(user S-1-5-21-1-2-3-1001) refused, its user holds 4 connections") == 1;
    }));
    attacker = false;
    DLPFFClient& victim = connectedClient();
    EXPECT_EQ(fullScan(victim, L"https://x.test/", "ok"), (ScanVerdict{0, 0}));
}

// Both pipes close a client that says nothing after accept (connect
// deadline) or after its last message (idle time-out); a client that keeps
// talking stays.
TEST_F(AgentServiceTest, SilentAndIdleClientsOfBothPipesAreClosed) {
    // The idle time-out leaves a busy client's pauses (below) 900 ms of room
    // for a scan on a loaded machine, and its talk lasts longer than it.
    settings_.connectorLimits.deadlines = {300, 1200};
    settings_.logLimits.deadlines = {300, 1200};
    startRecording();
    for (const std::wstring& pipe : {settings_.connectorPipe, settings_.logPipe}) {
        SCOPED_TRACE(narrow(pipe));
        RawClient silent;
        ASSERT_TRUE(silent.connect(pipe));
        RawClient idle;
        ASSERT_TRUE(idle.connect(pipe));
        auto connect = std::make_unique<IPCConnectMarshallable>();
        connect->setConnectionID(L"idle");
        ASSERT_EQ(idle.send(std::move(connect)), PipeStatus::Success);
        size_t frames = 0;
        EXPECT_EQ(silent.readUntilEnd(frames), PipeStatus::Disconnected);
        EXPECT_EQ(frames, 0u);
        EXPECT_EQ(idle.readUntilEnd(frames), PipeStatus::Disconnected);
        EXPECT_EQ(frames, pipe == settings_.connectorPipe ? 2u : 0u);  // the configurations
    }
    const auto lines = logLines();
    EXPECT_EQ(countContaining(lines, "no connect message within 300 ms; connection closed"), 2u);
    EXPECT_EQ(countContaining(lines, "no message for 1200 ms (idle time-out); connection closed"),
              2u);
    // A client that keeps talking is not idle.
    DLPFFClient& busy = connectedClient();
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(fullScan(busy, L"https://x.test/", "ok"), (ScanVerdict{0, 0}));
        Sleep(300);
    }
}

// A client that asks and never reads: once the pipe's buffer is full the
// agent's answer waits at most the write time-out, then the connection is
// closed and its thread is free; other clients go on.
TEST_F(AgentServiceTest, AnAnswerTheClientNeverReadsClosesItsConnection) {
    settings_.connectorLimits.deadlines.writeMs = 300;
    startRecording();
    DLPFFClient& good = connectedClient();
    RawClient deaf;
    ASSERT_TRUE(deaf.connect(settings_.connectorPipe));
    auto connect = std::make_unique<IPCConnectMarshallable>();
    connect->setConnectionID(L"deaf");
    ASSERT_EQ(deaf.send(std::move(connect)), PipeStatus::Success);
    // Far more answers than the pipe's buffer holds; the agent closes the
    // connection long before the last.
    PipeStatus status = PipeStatus::Success;
    for (int i = 0; i < 100000 && status == PipeStatus::Success; ++i) {
        status = deaf.send(std::make_unique<DLPOpenSessionMarshallable>());
    }
    EXPECT_NE(status, PipeStatus::Success);
    EXPECT_TRUE(eventually([&] {
        return countContaining(logLines(),
                               "not read within the write time-out; connection closed") == 1;
    }));
    EXPECT_TRUE(eventually([&] { return agent_->liveConnectorConnections() == 1; }));
    EXPECT_EQ(fullScan(good, L"https://x.test/", "ok"), (ScanVerdict{0, 0}));
}

TEST_F(AgentServiceTest, ThePipesCarryTheOwnerAndDaclTheClientTrusts) {
    startRecording();
    for (const std::wstring& pipe : {settings_.connectorPipe, settings_.logPipe}) {
        quarl_util::ScopedHandle handle(CreateFileW(pipe.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                                    nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(handle.isValid()) << narrow(pipe);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_EQ(GetSecurityInfo(handle.get(), SE_KERNEL_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, nullptr, nullptr, &descriptor),
                  static_cast<DWORD>(ERROR_SUCCESS));
        LPWSTR text = nullptr;
        ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            &text, nullptr));
        const std::string sddl = narrow(text);
        LocalFree(text);
        LocalFree(descriptor);
        // Interactive users: read and write, no FILE_CREATE_PIPE_INSTANCE.
        // Windows maps GENERIC_ALL onto the pipe's FILE_ALL_ACCESS; Wine keeps
        // it as given.
        EXPECT_TRUE(sddl == "O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x12019b;;;IU)" ||
                    sddl == "O:BAD:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)")
            << narrow(pipe) << ": " << sddl;
    }
}

TEST_F(AgentServiceTest, SixtyFourClientsScanAtOnce) {
    constexpr size_t kClients = 64;
    constexpr int kScansEach = 3;
    startRecording([](const BrowserScanRequest& request, const std::string& body) {
        // The verdict is a function of the body, so a mixed-up answer shows.
        const bool block = body.find("block") != std::string::npos;
        return ScanDecision{block ? ScanDecision::kBlock : ScanDecision::kAllow,
                            static_cast<int32_t>(body.size()), request.url};
    });
    for (size_t i = 0; i < kClients; ++i) {
        connectedClient();
    }
    EXPECT_TRUE(eventually([&] { return agent_->liveConnectorConnections() == kClients; }));
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    std::atomic<int> failed{0};
    for (size_t i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            try {
                for (int s = 0; s < kScansEach; ++s) {
                    const bool block = (i + s) % 2 == 0;
                    const std::string body =
                        (block ? "block " : "pass ") + std::string(i * 7 + s, 'x');
                    const ScanVerdict verdict =
                        fullScan(*clients_[i], L"https://x.test/" + std::to_wstring(i), body);
                    if (verdict == ScanVerdict{block ? 1 : 0, static_cast<int32_t>(body.size())}) {
                        ++right;
                    }
                }
            } catch (const quarl_dlp::DLPException&) {
                ++failed;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(right.load(), static_cast<int>(kClients * kScansEach));
    EXPECT_TRUE(tree_.entries(L"content").empty());
    EXPECT_EQ(linesOf(settings_.decisionsFile).size(), kClients * kScansEach);
}

// A stop lets the scan in progress finish and answer as it would have; one
// that is still held when the stop deadline passes gets no answer at all (its
// connection is closed, so the component fails open, as when the agent is
// killed). A stopping agent never blocks a request for its own stop.
TEST_F(AgentServiceTest, StopFinishesTheScanInProgressOrClosesItUnansweredNeverBlocks) {
    settings_.stopScanWaitMs = 500;
    for (const bool heldPastTheDeadline : {false, true}) {
        SCOPED_TRACE(heldPastTheDeadline ? "held past the deadline" : "finishes in time");
        RecordingScanner& scanner = startRecording();
        scanner.closeGate();
        DLPFFClient& c = connectedClient();
        const std::string data(20000, 'z');  // more than one chunk of the scanner
        const std::wstring session = c.openSession();
        std::unique_ptr<quarl_dlp::DLPContent> content = c.createContent(L"HTTP-DATA");
        content->open();
        content->write(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        content->close(true);
        ScanVerdict verdict{-1, -1};
        bool threw = false;
        std::thread scan([&] {
            try {
                verdict = c.scan(session, *content, L"https://x.test/");
            } catch (const quarl_dlp::DLPException&) {
                threw = true;
            }
        });
        ASSERT_TRUE(scanner.waitUntilAtGate());
        std::thread stopper([&] { agent_->stop(); });
        if (heldPastTheDeadline) {
            EXPECT_TRUE(eventually(
                [&] { return countContaining(logLines(), "are closed unanswered") == 1; }));
        } else {
            Sleep(100);  // the stop has begun and waits for the scan
        }
        scanner.openGate();
        stopper.join();
        scan.join();
        if (heldPastTheDeadline) {
            EXPECT_TRUE(threw) << verdict.action << "/" << verdict.errorCode;
            EXPECT_EQ(countContaining(logLines(), "not answered, the agent is stopping"), 1u);
        } else {
            EXPECT_FALSE(threw);
            EXPECT_EQ(verdict, (ScanVerdict{0, 0}));
            ASSERT_EQ(scanner.seen().size(), 1u);
            EXPECT_TRUE(scanner.seen()[0].content == data);  // read whole, to the end
        }
        EXPECT_EQ(quarl_test::readWholeFile(settings_.decisionsFile).find("\"action\":1"),
                  std::string::npos);
        EXPECT_TRUE(tree_.entries(L"content").empty());
        EXPECT_TRUE(eventually([&] { return !c.isConnected(); }));
        clients_.clear();
        agent_.reset();
    }
    EXPECT_EQ(countContaining(logLines(), "Agent stopped"), 2u);
}

TEST_F(AgentServiceTest, ForwardedStatementsAreLinesAndConfigurationComesFromThePolicy) {
    const std::wstring policy = tree_.path(L"policy.toml");
    ASSERT_TRUE(quarl_test::writeWholeFile(
        policy, quarl_test::bytesOf("[rules]\nx = 1\n[levels]\nDefaultLevel = \"WARNING\"\n"
                                    "\"agent.test\" = FINE\n")));
    settings_.policyFile = policy;
    startAgent(std::make_unique<quarl_agent::FixedVerdictScanner>(ScanDecision::kAllow));

    IPCLoggerController::Options options;
    options.pipeName = logName_;
    {
        IPCLoggerController controller(options);
        // The configuration arrives: FINE for agent.test, WARNING for the rest.
        EXPECT_TRUE(eventually([&] {
            return controller.isLoggable(L"agent.test", 2) && !controller.isLoggable(L"other", 4);
        }));
        EXPECT_TRUE(controller.isLoggable(L"other", 5));
        controller.log(L"agent.test", 2, L"tab\there", L"Source.cpp", 77);
        EXPECT_TRUE(eventually([&] { return countContaining(logLines(), "tab\\there") == 1; }));
    }
    std::vector<std::string> statement;
    for (const std::string& line : logLines()) {
        if (line.find("tab\\there") != std::string::npos) {
            statement = fieldsOf(line);
        }
    }
    ASSERT_EQ(statement.size(), 7u);
    EXPECT_EQ(statement[0].size(), 24u);  // 2026-01-02T03:04:05.678Z
    EXPECT_EQ(statement[0].back(), 'Z');
    EXPECT_EQ(statement[1], std::to_string(GetCurrentProcessId()));
    EXPECT_NE(statement[2], "0");
    EXPECT_EQ(statement[3], "agent.test");
    EXPECT_EQ(statement[4], "FINE");
    EXPECT_EQ(statement[5], "tab\\there");
    EXPECT_EQ(statement[6], "Source.cpp:77");

    // A policy with an error is refused with its line and column; the levels
    // in force stay.
    ASSERT_TRUE(quarl_test::writeWholeFile(
        policy, quarl_test::bytesOf("[levels]\nDefaultLevel = \"SEVERE\"\nbroken = 9\n")));
    IPCLoggerController second(options);
    EXPECT_TRUE(eventually([&] {
        return countContaining(logLines(), "line 3, column 10: unknown level \"9\"") == 1;
    }));
    EXPECT_TRUE(eventually([&] { return second.isLoggable(L"agent.test", 2); }));
    EXPECT_TRUE(second.isLoggable(L"other", 5));
}

// A log client that claims another process, the agent's own logger name and
// a line break that some viewers honour: the line shows the pipe client's
// real process, the name marked as a client's, and one line.
TEST_F(AgentServiceTest, AForwardedStatementCannotPassForTheAgentsOwnRecord) {
    startAgent(std::make_unique<quarl_agent::FixedVerdictScanner>(ScanDecision::kAllow));
    const std::vector<std::wstring> ownNames = {L"dlp-agent", L" DLP-Agent", L"dlp-agent.core"};
    RawClient forger;
    ASSERT_TRUE(forger.connect(settings_.logPipe));
    auto connect = std::make_unique<IPCConnectMarshallable>();
    connect->setConnectionID(L"forger");
    ASSERT_EQ(forger.send(std::move(connect)), PipeStatus::Success);
    for (const std::wstring& name : ownNames) {
        auto statement = std::make_unique<IPCLogStatementMarshallable>();
        statement->setProcessID(4242);
        statement->setThreadID(7);
        statement->setLoggerName(name);
        statement->setLogLevel(3);
        statement->setLogMessage(
            L"forged\x2028"
            L"2026-01-01T00:00:00.000Z\x0085"
            L"Agent stopped");
        ASSERT_EQ(forger.send(std::move(statement)), PipeStatus::Success);
    }
    EXPECT_TRUE(eventually([&] { return countContaining(logLines(), "forged") == 3; }));
    size_t seen = 0;
    for (const std::string& line : logLines()) {
        if (line.find("forged") == std::string::npos) {
            continue;
        }
        const std::vector<std::string> fields = fieldsOf(line);
        ASSERT_EQ(fields.size(), 7u) << line;
        EXPECT_EQ(fields[1], std::to_string(GetCurrentProcessId()));
        EXPECT_EQ(fields[3], "client:" + narrow(ownNames[seen]));
        EXPECT_EQ(fields[5], "forged?2026-01-01T00:00:00.000Z?Agent stopped");
        ++seen;
    }
    EXPECT_EQ(seen, ownNames.size());
    EXPECT_EQ(countContaining(logLines(), "Agent stopped"), 3u);  // only the forged text
}

// Long fields of a statement are cut with the cut noted; a frame above the
// log pipe's own small limit is not held at all: dropped, and its
// connection closed.
TEST_F(AgentServiceTest, BigLogStatementsAreCutAndOversizedFramesDropped) {
    startAgent(std::make_unique<quarl_agent::FixedVerdictScanner>(ScanDecision::kAllow));
    using quarl_agent::LogSession;
    RawClient client;
    ASSERT_TRUE(client.connect(settings_.logPipe));
    auto statement = std::make_unique<IPCLogStatementMarshallable>();
    statement->setLoggerName(std::wstring(LogSession::kMaxLoggerChars + 5, L'L'));
    statement->setLogLevel(3);
    statement->setLogMessage(L"big:" + std::wstring(100000, L'm'));
    statement->setLogSourceFileInfo(true);
    statement->setSourceFile(std::wstring(LogSession::kMaxSourceChars + 1, L's'));
    statement->setLineNumber(9);
    ASSERT_EQ(client.send(std::move(statement)), PipeStatus::Success);
    EXPECT_TRUE(eventually([&] { return countContaining(logLines(), "big:") == 1; }));
    for (const std::string& line : logLines()) {
        if (line.find("big:") == std::string::npos) {
            continue;
        }
        const std::vector<std::string> fields = fieldsOf(line);
        ASSERT_EQ(fields.size(), 7u);
        EXPECT_EQ(fields[3],
                  std::string(LogSession::kMaxLoggerChars, 'L') + "[cut: 5 more characters]");
        EXPECT_EQ(fields[5].size(), LogSession::kMaxMessageChars +
                                        std::string("[cut: 83620 more characters]").size());
        EXPECT_NE(fields[5].find("[cut: " + std::to_string(100004 - LogSession::kMaxMessageChars) +
                                 " more characters]"),
                  std::string::npos);
        EXPECT_EQ(fields[6],
                  std::string(LogSession::kMaxSourceChars, 's') + "[cut: 1 more characters]:9");
    }
    // Above the log pipe's frame limit (far below the connector's).
    ASSERT_EQ(client.sendValidFrame(Bytes(quarl_agent::LogServer::kMaxFrameBytes + 1, 0x41)),
              PipeStatus::Success);
    size_t frames = 0;
    EXPECT_EQ(client.readUntilEnd(frames), PipeStatus::Disconnected);
    EXPECT_TRUE(eventually([&] {
        return countContaining(logLines(), "a pipe message that is not a valid frame") == 1;
    }));
}

// A flood of statements cannot grow the log past its size setting: the file
// is moved aside to ".1" and begun anew, so the log takes at most twice the
// setting, and the latest lines are in the current file.
TEST_F(AgentServiceTest, TheLogRotatesAtItsSizeSetting) {
    constexpr uint64_t kRotateBytes = 8192;
    settings_.logRotateBytes = kRotateBytes;
    Agent& agent = startAgent(std::make_unique<quarl_agent::FixedVerdictScanner>(0));
    for (int i = 0; i < 400; ++i) {
        agent.log().record(3, L"flood line " + std::to_wstring(i));
    }
    const std::string current = quarl_test::readWholeFile(settings_.logFile);
    const std::string previous = quarl_test::readWholeFile(settings_.logFile + L".1");
    EXPECT_LE(current.size(), kRotateBytes);
    EXPECT_LE(previous.size(), kRotateBytes);
    EXPECT_GT(previous.size(), kRotateBytes / 2);
    EXPECT_NE(current.find("flood line 399\t"), std::string::npos);
    EXPECT_EQ(current.find("flood line 0\t"), std::string::npos);
}

// The free space of the content folder's volume and of the log's is watched:
// one SEVERE record when it is below the threshold (here: above any disk),
// none when it is not.
TEST_F(AgentServiceTest, LowFreeSpaceOnTheContentAndLogVolumesIsRecordedOnce) {
    for (const bool low : {true, false}) {
        SCOPED_TRACE(low ? "low" : "plenty");
        const uint64_t threshold = low ? (uint64_t{1} << 62) : 0;
        settings_.contentFreeSpaceBytes = threshold;
        settings_.logFreeSpaceBytes = threshold;
        settings_.freeSpaceCheckMs = 20;
        startRecording();
        Sleep(200);  // several checks
        agent_.reset();
        const auto lines = logLines();
        EXPECT_EQ(
            countContaining(lines, "SEVERE\tFree space on the volume of the content folder \"" +
                                       narrow(content_) + "\" is "),
            low ? 1u : 0u);
        EXPECT_EQ(countContaining(lines, "SEVERE\tFree space on the volume of the log \""),
                  low ? 1u : 0u);
        DeleteFileW(settings_.logFile.c_str());
    }
}

// The connection limits fit the address space only if each session thread
// reserves what the limits assume: the stack reserve of dlp-agent.exe, which
// every thread made without a size of its own gets.
TEST(AgentAddressSpaceTest, TheAgentsThreadStackReserveIsWhatTheConnectionLimitsAssume) {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring agent(self, length);
    agent = agent.substr(0, agent.find_last_of(L"\\/")) + L"\\dlp-agent.exe";
    const std::string image = quarl_test::readWholeFile(agent);
    ASSERT_GT(image.size(), sizeof(IMAGE_DOS_HEADER)) << narrow(agent);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    // The headers of this build's width (PE32 in the 32-bit build, PE32+ in
    // the 64-bit one), as dlp-agent.exe beside it was built.
    ASSERT_LE(static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS), image.size());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image.data() + dos->e_lfanew);
    ASSERT_EQ(nt->Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
    ASSERT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR_MAGIC);
    EXPECT_EQ(nt->OptionalHeader.SizeOfStackReserve, quarl_agent::kSessionThreadStackBytes);
}

TEST_F(AgentServiceTest, TheAgentDoesNotStartOnABadPolicyOrAMissingContentDirectory) {
    const std::wstring policy = tree_.path(L"bad.toml");
    ASSERT_TRUE(quarl_test::writeWholeFile(policy, quarl_test::bytesOf("[levels]\na 3\n")));
    struct Case {
        const char* name;
        std::function<void(Agent::Settings&)> change;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"bad policy", [&](Agent::Settings& s) { s.policyFile = policy; },
         "line 2, column 3: expected '='"},
        {"missing policy", [&](Agent::Settings& s) { s.policyFile = tree_.path(L"none.toml"); },
         "cannot be opened"},
        {"content directory under a missing folder",
         [&](Agent::Settings& s) { s.contentDirectory = tree_.path(L"no\\such"); },
         "cannot be created"},
    };
    for (const Case& c : cases) {
        Agent::Settings settings = settings_;
        c.change(settings);
        Agent agent(settings, std::make_unique<quarl_agent::FixedVerdictScanner>(0));
        std::wstring error;
        EXPECT_FALSE(agent.start(error)) << c.name;
        EXPECT_NE(narrow(error).find(c.error), std::string::npos)
            << c.name << ": " << narrow(error);
        // Nothing is left serving.
        EXPECT_FALSE(WaitNamedPipeW(settings.connectorPipe.c_str(), 1));
        EXPECT_FALSE(WaitNamedPipeW(settings.logPipe.c_str(), 1));
    }
}

TEST_F(AgentServiceTest, ASecondAgentOnTheSameNamesDoesNotStart) {
    startRecording();
    Agent::Settings settings = settings_;
    settings.logFile = tree_.path(L"second.log");
    settings.decisionsFile.clear();
    Agent second(settings, std::make_unique<quarl_agent::FixedVerdictScanner>(0));
    std::wstring error;
    EXPECT_FALSE(second.start(error));
    EXPECT_NE(narrow(error).find("cannot be created"), std::string::npos) << narrow(error);
    // The first one still serves.
    EXPECT_EQ(fullScan(connectedClient(), L"https://x.test/", "ok"), (ScanVerdict{0, 0}));
}

}  // namespace
