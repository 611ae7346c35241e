// The Content Analysis server over its real pipe under Wine, in process, with
// a client written as a browser is one (BrowserPipeClient): pasted text,
// files, print data, acknowledgements and cancellations, several
// connections, long messages in pieces, clients that misbehave, and a second
// server on the same name. Pipe names carry the process ID, so these tests
// need no fixed name.
//
// What Wine cannot show: it does no access check when a client opens a pipe
// (the DACL is checked as text here, not enforced), and every process runs
// as the same user, so a file that impersonation would deny the client
// cannot be made; the test of an unopenable file uses a missing file and a
// folder instead.

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent/AgentLog.h"
#include "agent/DecisionLog.h"
#include "agent/EngineScanner.h"
#include "agent/contentanalysis/ContentAnalysisServer.h"
#include "agent/contentanalysis/ScanWorkers.h"
#include "engine/PolicyEngine.h"
#include "tests/agent/AgentTestSupport.h"
#include "tests/agent/contentanalysis/BrowserPipeClient.h"
#include "util/ScopedHandle.h"

namespace {

// How many handles the object behind `handle` has, 0 when it cannot be read.
// A handle value that the agent closed can be taken again at once by another
// handle of this process (the agent runs here), so a closed print handle is
// told by the count of its mapping, not by its old value.
ULONG handleCountOf(HANDLE handle) {
    PUBLIC_OBJECT_BASIC_INFORMATION info{};
    const NTSTATUS status =
        NtQueryObject(handle, ObjectBasicInformation, &info, sizeof info, nullptr);
    return status >= 0 ? info.HandleCount : 0;
}

using quarl_agent::ContentAnalysisServer;
using quarl_test::BrowserPipeClient;
using quarl_test::linesOf;
using quarl_test::narrow;
using quarl_test::TempTree;
namespace sdk = content_analysis::sdk;
using TriggeredRule = sdk::ContentAnalysisResponse::Result::TriggeredRule;

const char kPolicy[] = R"(
[[rules]]
id = "cards"
name = "Payment cards"
detector = "card"
action = "block"

[[rules]]
id = "falcon"
detector = "keywords"
words = ["falcon"]
action = "warn"
)";

const std::string kCard = "4111111111111111";

std::wstring uniquePipePath(const wchar_t* label) {
    static int counter = 0;
    return L"\\\\.\\pipe\\quarl-ca-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter) + L"-" + label;
}

size_t countContaining(const std::vector<std::string>& lines, const std::string& part) {
    size_t n = 0;
    for (const std::string& line : lines) {
        n += line.find(part) != std::string::npos ? 1 : 0;
    }
    return n;
}

class ContentAnalysisServerTest : public ::testing::Test {
  protected:
    ContentAnalysisServerTest()
        : tree_(L"ca"), scanner_(quarl_agent::PolicyEngine::load(kPolicy, "ca.toml")) {
        settings_.pipePath = uniquePipePath(L"user");
        settings_.security =
            ContentAnalysisServer::pipeSecurity(ContentAnalysisServer::Scope::kUser);
        decisionsPath_ = tree_.path(L"decisions.jsonl");
        logPath_ = tree_.path(L"agent.log");
    }
    ~ContentAnalysisServerTest() override {
        if (server_) {
            server_->stop();
        }
    }

    void start() {
        ASSERT_TRUE(decisions_.open(decisionsPath_));
        ASSERT_TRUE(log_.open(logPath_));
        server_ = std::make_unique<ContentAnalysisServer>(settings_, scanner_, decisions_, log_);
        std::wstring error;
        ASSERT_TRUE(server_->start(error)) << narrow(error);
    }

    std::unique_ptr<BrowserPipeClient> connect() {
        auto client = std::make_unique<BrowserPipeClient>();
        EXPECT_EQ(client->connect(settings_.pipePath), PipeStatus::Success);
        return client;
    }

    // Sends the request and reads its response.
    sdk::ContentAnalysisResponse ask(BrowserPipeClient& client, const sdk::ChromeToAgent& request) {
        EXPECT_EQ(client.send(request), PipeStatus::Success);
        sdk::AgentToChrome reply;
        EXPECT_EQ(client.receive(reply), PipeStatus::Success);
        return reply.response();
    }

    static std::vector<TriggeredRule::TriggeredAction> actionsOf(
        const sdk::ContentAnalysisResponse& response) {
        std::vector<TriggeredRule::TriggeredAction> out;
        for (const auto& rule : response.results(0).triggered_rules()) {
            out.push_back(rule.action());
        }
        return out;
    }

    std::vector<std::string> decisions() const { return linesOf(decisionsPath_); }

    TempTree tree_;
    quarl_agent::EngineScanner scanner_;
    ContentAnalysisServer::Settings settings_;
    std::wstring decisionsPath_;
    std::wstring logPath_;
    quarl_agent::DecisionLog decisions_;
    quarl_agent::AgentLog log_;
    std::unique_ptr<ContentAnalysisServer> server_;
};

TEST_F(ContentAnalysisServerTest, PastedTextIsBlockedWarnedOrAllowedAsThePolicySays) {
    start();
    auto client = connect();
    struct Case {
        std::string token;
        std::string text;
        std::vector<TriggeredRule::TriggeredAction> actions;
    } cases[] = {
        {"t-block", "my card " + kCard, {TriggeredRule::BLOCK}},
        {"t-warn", "the falcon", {TriggeredRule::WARN}},
        {"t-allow", "nothing here", {}},
    };
    for (const Case& c : cases) {
        const auto response = ask(*client, BrowserPipeClient::pasteRequest(c.token, c.text));
        EXPECT_EQ(response.request_token(), c.token);
        ASSERT_EQ(response.results_size(), 1) << c.token;
        EXPECT_EQ(response.results(0).tag(), "dlp");
        EXPECT_EQ(response.results(0).status(), sdk::ContentAnalysisResponse::Result::SUCCESS);
        EXPECT_EQ(actionsOf(response), c.actions) << c.token;
    }
    const auto lines = decisions();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(countContaining(lines, "\"source\":\"paste\""), 3u);
    EXPECT_EQ(countContaining(lines, "\"requestToken\":\"t-block\""), 1u);
    EXPECT_EQ(countContaining(lines, "\"requestReason\":\"CLIPBOARD_PASTE\""), 3u);
    EXPECT_EQ(countContaining(lines, kCard), 0u);
    EXPECT_NE(lines[0].find("\"action\":1"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("\"verdict\":\"warn\""), std::string::npos) << lines[1];
}

TEST_F(ContentAnalysisServerTest, FilesAreJudgedAndLeftAsTheyWere) {
    start();
    const std::wstring secret = tree_.path(L"statement.txt");
    const std::wstring plain = tree_.path(L"notes.txt");
    const std::string secretText = "card " + kCard + "\n";
    ASSERT_TRUE(quarl_test::writeWholeFile(secret, quarl_test::bytesOf(secretText)));
    ASSERT_TRUE(quarl_test::writeWholeFile(plain, quarl_test::bytesOf("hello\n")));
    // The browser may hold the file open for writing meanwhile.
    quarl_util::ScopedHandle held(CreateFileW(
        secret.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.isValid());
    auto client = connect();
    struct Case {
        std::wstring path;
        std::vector<TriggeredRule::TriggeredAction> actions;
    } cases[] = {{secret, {TriggeredRule::BLOCK}}, {plain, {}}};
    for (const Case& c : cases) {
        sdk::ChromeToAgent m;
        auto* r = m.mutable_request();
        r->set_request_token("f");
        r->set_analysis_connector(sdk::FILE_ATTACHED);
        r->set_file_path(narrow(c.path));
        r->mutable_request_data()->set_filename(narrow(c.path.substr(c.path.rfind(L'\\') + 1)));
        const auto response = ask(*client, m);
        EXPECT_EQ(response.results(0).status(), sdk::ContentAnalysisResponse::Result::SUCCESS);
        EXPECT_EQ(actionsOf(response), c.actions) << narrow(c.path);
    }
    EXPECT_EQ(quarl_test::readWholeFile(secret), secretText);
    EXPECT_EQ(countContaining(decisions(), "\"source\":\"upload\""), 2u);
    EXPECT_EQ(countContaining(decisions(), "\"fileName\":\"statement.txt\""), 1u);
}

TEST_F(ContentAnalysisServerTest, AFileTheClientCannotOpenIsAFailureWithItsReason) {
    start();
    auto client = connect();
    struct Case {
        std::wstring path;
        const char* reason;
    } cases[] = {
        {tree_.path(L"missing.txt"), "cannot be opened as the client (error 2)"},
        {tree_.root(), "cannot be opened as the client"},  // a folder
        {settings_.pipePath, "no file on a disk"},         // a pipe, not a file
        {L"", "the file path is empty"},
    };
    for (const Case& c : cases) {
        sdk::ChromeToAgent m;
        m.mutable_request()->set_request_token("nf");
        m.mutable_request()->set_file_path(narrow(c.path));
        const auto response = ask(*client, m);
        ASSERT_EQ(response.results_size(), 1);
        EXPECT_EQ(response.results(0).status(), sdk::ContentAnalysisResponse::Result::FAILURE)
            << narrow(c.path);
        const auto lines = decisions();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find(c.reason), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find("\"status\":\"failure\""), std::string::npos);
    }
}

TEST_F(ContentAnalysisServerTest, PrintDataIsMappedScannedAndItsHandleClosed) {
    start();
    const std::string pdf = "%PDF-1.4\nBT (card " + kCard + ") Tj ET\n";
    quarl_util::ScopedHandle mapping(
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 65536, nullptr));
    ASSERT_TRUE(mapping.isValid());
    void* view = MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, pdf.size());
    ASSERT_NE(view, nullptr);
    memcpy(view, pdf.data(), pdf.size());
    UnmapViewOfFile(view);
    auto client = connect();
    // The browser duplicates its handle into the agent's process (this one).
    auto printRequest = [&](int64_t size) {
        HANDLE duplicate = nullptr;
        EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), mapping.get(), GetCurrentProcess(),
                                    &duplicate, FILE_MAP_READ, FALSE, 0));
        EXPECT_EQ(handleCountOf(mapping.get()), 2u);
        sdk::ChromeToAgent m;
        auto* r = m.mutable_request();
        r->set_request_token("p");
        r->set_analysis_connector(sdk::PRINT);
        r->set_reason(sdk::ContentAnalysisRequest::PRINT_PREVIEW_PRINT);
        r->mutable_print_data()->set_handle(reinterpret_cast<intptr_t>(duplicate));
        r->mutable_print_data()->set_size(size);
        return m;
    };
    auto response = ask(*client, printRequest(static_cast<int64_t>(pdf.size())));
    EXPECT_EQ(response.results(0).status(), sdk::ContentAnalysisResponse::Result::SUCCESS);
    EXPECT_EQ(actionsOf(response),
              std::vector<TriggeredRule::TriggeredAction>{TriggeredRule::BLOCK});
    EXPECT_EQ(handleCountOf(mapping.get()), 1u) << "the agent closes the print handle";

    // A size beyond the mapping is refused, and the handle still closed.
    response = ask(*client, printRequest(int64_t{1} << 32));
    EXPECT_EQ(response.results(0).status(), sdk::ContentAnalysisResponse::Result::FAILURE);
    EXPECT_EQ(handleCountOf(mapping.get()), 1u);
    const auto lines = decisions();
    EXPECT_EQ(countContaining(lines, "\"source\":\"print\""), 2u);
    EXPECT_EQ(countContaining(lines, "larger than its mapping"), 1u);

    // A handle that is no mapping (here the decisions file's) is not closed.
    quarl_util::ScopedHandle file(CreateFileW(decisionsPath_.c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
    sdk::ChromeToAgent m;
    m.mutable_request()->set_request_token("q");
    m.mutable_request()->mutable_print_data()->set_handle(reinterpret_cast<intptr_t>(file.get()));
    m.mutable_request()->mutable_print_data()->set_size(10);
    response = ask(*client, m);
    EXPECT_EQ(response.results(0).status(), sdk::ContentAnalysisResponse::Result::FAILURE);
    DWORD flags = 0;
    EXPECT_TRUE(GetHandleInformation(file.get(), &flags));
}

TEST_F(ContentAnalysisServerTest, AcknowledgementsAreRecordedAndCancelledRequestsGetNoAnswer) {
    settings_.scanWorkers = 1;  // the requests are judged one after the other
    start();
    auto client = connect();
    const auto first = ask(*client, BrowserPipeClient::pasteRequest("a1", kCard));
    sdk::ChromeToAgent ack;
    ack.mutable_ack()->set_request_token("a1");
    ack.mutable_ack()->set_status(sdk::ContentAnalysisAcknowledgement::SUCCESS);
    ack.mutable_ack()->set_final_action(sdk::ContentAnalysisAcknowledgement::BLOCK);
    ASSERT_EQ(client->send(ack), PipeStatus::Success);
    ack.mutable_ack()->set_request_token("never-asked");
    ASSERT_EQ(client->send(ack), PipeStatus::Success);

    // A long scan holds the one worker while the second request waits; the
    // cancellation of its user action reaches it before it starts.
    auto slow = BrowserPipeClient::pasteRequest("slow", std::string(16 << 20, 'x'));
    auto doomed = BrowserPipeClient::pasteRequest("doomed", kCard);
    doomed.mutable_request()->set_user_action_id("ua-7");
    sdk::ChromeToAgent cancel;
    cancel.mutable_cancel()->set_user_action_id("ua-7");
    ASSERT_EQ(client->send(slow), PipeStatus::Success);
    ASSERT_EQ(client->send(doomed), PipeStatus::Success);
    ASSERT_EQ(client->send(cancel), PipeStatus::Success);
    const auto after = ask(*client, BrowserPipeClient::pasteRequest("after", "plain"));
    // The responses come in order of the work: slow, then after; none for doomed.
    EXPECT_EQ(after.request_token(), "slow");
    sdk::AgentToChrome next;
    ASSERT_EQ(client->receive(next), PipeStatus::Success);
    EXPECT_EQ(next.response().request_token(), "after");

    const auto lines = decisions();
    EXPECT_EQ(countContaining(lines,
                              "\"kind\":\"ack\",\"requestToken\":\"a1\",\"finalAction\":"
                              "\"BLOCK\",\"status\":\"SUCCESS\",\"known\":true"),
              1u);
    EXPECT_EQ(countContaining(lines, "\"requestToken\":\"never-asked\""), 1u);
    EXPECT_EQ(countContaining(lines, "\"known\":false"), 1u);
    EXPECT_EQ(countContaining(lines, "\"verdict\":\"cancelled\""), 1u);
    EXPECT_EQ(countContaining(lines, "\"requestToken\":\"doomed\""), 1u);
    EXPECT_EQ(countContaining(lines, kCard), 0u);
    EXPECT_EQ(first.request_token(), "a1");
}

TEST_F(ContentAnalysisServerTest, TwoConnectionsAreServedAtOnceEachWithItsOwnAnswers) {
    start();
    auto one = connect();
    auto two = connect();
    // Both send before either reads.
    ASSERT_EQ(one->send(BrowserPipeClient::pasteRequest("one", kCard)), PipeStatus::Success);
    ASSERT_EQ(two->send(BrowserPipeClient::pasteRequest("two", "plain")), PipeStatus::Success);
    sdk::AgentToChrome a;
    sdk::AgentToChrome b;
    ASSERT_EQ(two->receive(b), PipeStatus::Success);
    ASSERT_EQ(one->receive(a), PipeStatus::Success);
    EXPECT_EQ(a.response().request_token(), "one");
    EXPECT_EQ(a.response().results(0).triggered_rules_size(), 1);
    EXPECT_EQ(b.response().request_token(), "two");
    EXPECT_EQ(b.response().results(0).triggered_rules_size(), 0);
    EXPECT_EQ(countContaining(decisions(), "\"connection\":1,"), 1u);
    EXPECT_EQ(countContaining(decisions(), "\"connection\":2,"), 1u);
}

TEST_F(ContentAnalysisServerTest, SixtyFourConnectionsAreServedAndTheNextIsRefused) {
    start();
    std::vector<std::unique_ptr<BrowserPipeClient>> clients;
    for (size_t k = 0; k < ContentAnalysisServer::kDefaultMaxConnections; ++k) {
        clients.push_back(connect());
        ASSERT_EQ(clients.back()->send(BrowserPipeClient::pasteRequest(
                      "c" + std::to_string(k), k % 2 == 0 ? kCard : "plain")),
                  PipeStatus::Success);
    }
    for (size_t k = 0; k < clients.size(); ++k) {
        sdk::AgentToChrome reply;
        ASSERT_EQ(clients[k]->receive(reply), PipeStatus::Success) << k;
        EXPECT_EQ(reply.response().request_token(), "c" + std::to_string(k));
        EXPECT_EQ(reply.response().results(0).triggered_rules_size(), k % 2 == 0 ? 1 : 0);
    }
    // One more finds a free instance (one always listens) but is closed.
    auto extra = connect();
    sdk::AgentToChrome reply;
    EXPECT_EQ(extra->receive(reply), PipeStatus::Disconnected);
    EXPECT_EQ(countContaining(linesOf(logPath_), "64 connections are being served"), 1u);
    // When one goes, a new client is served again.
    clients.front()->disconnect();
    clients.front().reset();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto again = connect();
        if (again->send(BrowserPipeClient::pasteRequest("again", "x")) == PipeStatus::Success &&
            again->receive(reply) == PipeStatus::Success) {
            break;
        }
        Sleep(20);  // the server notices the closed connection at its next accept
    }
    EXPECT_EQ(reply.response().request_token(), "again");
}

TEST_F(ContentAnalysisServerTest, AMebibyteOfTextArrivesInPiecesAndIsReadWhole) {
    start();
    // The pipe is message mode with 4096-byte buffers, so 1 MiB crosses it
    // in pieces; the card sits at its very end.
    {
        quarl_util::ScopedHandle raw(CreateFileW(settings_.pipePath.c_str(),
                                                 GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                 OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(raw.isValid());
        DWORD flags = 0;
        DWORD out = 0;
        DWORD in = 0;
        ASSERT_TRUE(GetNamedPipeInfo(raw.get(), &flags, &out, &in, nullptr));
        EXPECT_EQ(flags & PIPE_TYPE_MESSAGE, static_cast<DWORD>(PIPE_TYPE_MESSAGE));
        EXPECT_EQ(out, 4096u);
        EXPECT_EQ(in, 4096u);
    }
    auto client = connect();
    const std::string text = std::string((1 << 20) - kCard.size() - 2, 'a') + " " + kCard + "\n";
    // Many tags make the response longer than the pipe's buffer too.
    auto request = BrowserPipeClient::pasteRequest("big", text);
    for (int k = 0; k < 300; ++k) {
        request.mutable_request()->add_tags("tag-" + std::to_string(k));
    }
    ASSERT_EQ(client->send(request), PipeStatus::Success);
    sdk::AgentToChrome reply;
    size_t pieces = 0;
    ASSERT_EQ(client->receive(reply, &pieces), PipeStatus::Success);
    EXPECT_GT(pieces, 1u);
    ASSERT_EQ(reply.response().results_size(), 300);
    EXPECT_EQ(reply.response().results(299).tag(), "tag-299");
    EXPECT_EQ(reply.response().results(299).triggered_rules_size(), 1);
    EXPECT_EQ(countContaining(decisions(), "\"bodyBytes\":1048576"), 1u);
}

TEST_F(ContentAnalysisServerTest, MalformedOrOverlongMessagesCloseOnlyTheirConnection) {
    settings_.maxMessageBytes = 64 * 1024;
    start();
    auto good = connect();
    struct Case {
        const char* name;
        std::string bytes;
        const char* logged;
    } cases[] = {
        {"garbage", "\xff\xff\xff\xff\xff\xff", "do not parse"},
        {"over the cap",
         BrowserPipeClient::pasteRequest("x", std::string(100000, 'a')).SerializeAsString(),
         "over the cap of 65536"},
        {"no request token", BrowserPipeClient::pasteRequest("", "a").SerializeAsString(),
         "without a request_token"},
    };
    for (const Case& c : cases) {
        auto bad = connect();
        ASSERT_EQ(bad->sendBytes(c.bytes), PipeStatus::Success) << c.name;
        sdk::AgentToChrome reply;
        EXPECT_EQ(bad->receive(reply), PipeStatus::Disconnected) << c.name;
        const auto response = ask(*good, BrowserPipeClient::pasteRequest(c.name, kCard));
        EXPECT_EQ(response.request_token(), c.name);
        EXPECT_EQ(countContaining(linesOf(logPath_), c.logged), 1u) << c.name;
    }
}

TEST_F(ContentAnalysisServerTest, AClientThatNeverReadsLosesItsConnectionAtTheWriteDeadline) {
    settings_.scanWorkers = 1;
    settings_.writeDeadlineMs = 300;
    start();
    auto silent = connect();
    // Responses of about 6 KB each fill the 4096-byte pipe at once; text
    // longer than what a connection judges itself goes to the one worker.
    auto request = BrowserPipeClient::pasteRequest(
        "fill", std::string(ContentAnalysisServer::kInlineTextBytes + 1, 'p'));
    for (int k = 0; k < 600; ++k) {
        request.mutable_request()->add_tags("t" + std::to_string(k));
    }
    ASSERT_EQ(silent->send(request), PipeStatus::Success);
    for (int k = 0; k < 3 && silent->send(request) == PipeStatus::Success; ++k) {
        // Once the agent has closed the pipe, sending fails: that is fine.
    }
    // The one worker is free again soon for another client.
    auto other = connect();
    const auto response = ask(*other, BrowserPipeClient::pasteRequest("other", "plain"));
    EXPECT_EQ(response.request_token(), "other");
    // The silent client's pipe was closed: what was written can still be
    // read, then it ends.
    sdk::AgentToChrome reply;
    PipeStatus status = PipeStatus::Success;
    for (int k = 0; k < 5 && status == PipeStatus::Success; ++k) {
        status = silent->receive(reply);
    }
    EXPECT_EQ(status, PipeStatus::Disconnected);
    EXPECT_GE(countContaining(linesOf(logPath_), "the response could not be written (status 8)"),
              1u);
}

TEST_F(ContentAnalysisServerTest, AClientWithTooManyRequestsWaitingIsClosed) {
    settings_.scanWorkers = 1;
    start();
    auto greedy = connect();
    // A long scan holds the one worker; small requests pile up behind it.
    ASSERT_EQ(greedy->send(BrowserPipeClient::pasteRequest("slow", std::string(32 << 20, 'x'))),
              PipeStatus::Success);
    sdk::ChromeToAgent small;
    small.mutable_request()->set_request_token("small");
    small.mutable_request()->set_file_path(narrow(tree_.path(L"missing")));
    for (size_t k = 0; k < ContentAnalysisServer::kMaxPendingPerConnection; ++k) {
        if (greedy->send(small) != PipeStatus::Success) {
            break;
        }
    }
    sdk::AgentToChrome reply;
    PipeStatus status = PipeStatus::Success;
    for (size_t k = 0; k < 100 && status == PipeStatus::Success; ++k) {
        status = greedy->receive(reply);
    }
    EXPECT_EQ(status, PipeStatus::Disconnected);
    EXPECT_EQ(countContaining(linesOf(logPath_), "requests waiting for their answers"), 1u);
    // Others are served.
    auto other = connect();
    EXPECT_EQ(ask(*other, BrowserPipeClient::pasteRequest("other", "x")).request_token(), "other");
}

TEST_F(ContentAnalysisServerTest, ASecondServerOnTheSameNameDoesNotStart) {
    start();
    quarl_agent::DecisionLog decisions;
    quarl_agent::AgentLog log;
    ContentAnalysisServer second(settings_, scanner_, decisions, log);
    std::wstring error;
    EXPECT_FALSE(second.start(error));
    EXPECT_NE(error.find(L"another agent may be serving it"), std::wstring::npos) << narrow(error);
    // The first still serves.
    auto client = connect();
    EXPECT_EQ(ask(*client, BrowserPipeClient::pasteRequest("still", "x")).request_token(), "still");
}

TEST_F(ContentAnalysisServerTest, ThePipeNamesAndDaclAreTheBrowsersOnes) {
    const std::wstring sid = quarl_util::SecurityDescriptor::currentUserSid();
    ASSERT_FALSE(sid.empty());
    EXPECT_EQ(ContentAnalysisServer::pipePath(ContentAnalysisServer::Scope::kUser, L"path_user"),
              L"\\\\.\\pipe\\path_user." + sid);
    EXPECT_EQ(
        ContentAnalysisServer::pipePath(ContentAnalysisServer::Scope::kSystem, L"path_system"),
        L"\\\\.\\pipe\\ProtectedPrefix\\Administrators\\path_system");
    start();
    quarl_util::ScopedHandle handle(CreateFileW(settings_.pipePath.c_str(),
                                                GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(handle.isValid());
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(GetSecurityInfo(handle.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor),
              static_cast<DWORD>(ERROR_SUCCESS));
    LPWSTR text = nullptr;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr));
    const std::string sddl = narrow(text);
    LocalFree(text);
    LocalFree(descriptor);
    // Owner rights and Administrators full control, interactive users read
    // and write without creating instances. Windows maps GENERIC_ALL onto the
    // pipe's FILE_ALL_ACCESS; Wine keeps it as given.
    EXPECT_TRUE(sddl == "D:P(A;;FA;;;OW)(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x12019b;;;IU)" ||
                sddl == "D:P(A;;GA;;;OW)(A;;GA;;;BA)(A;;GA;;;SY)(A;;0x12019b;;;IU)")
        << sddl;
    EXPECT_NE(ContentAnalysisServer::pipeSecurity(ContentAnalysisServer::Scope::kSystem)
                  .find(L"(A;;0x12019b;;;AU)"),
              std::wstring::npos);
}

TEST(ScanWorkersTest, CallersAndWorkersShareOneBoundOfJobsAtOnce) {
    quarl_agent::ScanWorkers workers(1);
    quarl_util::ScopedHandle started(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    quarl_util::ScopedHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    quarl_util::ScopedHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(workers.post([&] {
        SetEvent(started.get());
        WaitForSingleObject(release.get(), 20000);
        SetEvent(done.get());
    }));
    ASSERT_EQ(WaitForSingleObject(started.get(), 20000), WAIT_OBJECT_0);
    bool ran = false;
    EXPECT_FALSE(workers.runHere([&] { ran = true; }));  // the one slot is taken
    // A queued job waits for the slot too, and then runs on the worker.
    quarl_util::ScopedHandle second(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(workers.post([&] { SetEvent(second.get()); }));
    EXPECT_FALSE(workers.runHere([&] { ran = true; }));  // one is waiting: no overtaking
    SetEvent(release.get());
    ASSERT_EQ(WaitForSingleObject(second.get(), 20000), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(done.get(), 20000), WAIT_OBJECT_0);
    EXPECT_FALSE(ran);
    workers.stop();
    EXPECT_FALSE(workers.post([] {}));
    EXPECT_FALSE(workers.runHere([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

}  // namespace
