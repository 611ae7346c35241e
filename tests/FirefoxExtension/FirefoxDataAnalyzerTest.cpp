#include "FirefoxExtension/src/FirefoxDataAnalyzer.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FirefoxExtension/src/CStatus.h"
#include "dlp/DLPContent.h"
#include "dlp/DLPFFClient.h"
#include "logging/DLPLogger.h"
#include "tests/FirefoxExtension/CoordinatorTestSupport.h"
#include "tests/dlp/DLPTestSupport.h"
#include "tests/dlp/TestAgent.h"
#include "tests/support/Eventually.h"
#include "tests/support/HandleLeakCheck.h"
#include "util/ScopedHandle.h"

namespace {

using quarl_dlp::DLPContent;
using quarl_dlp::DLPFFClient;
using quarl_dlp::DLPTimeouts;
using quarl_dlp::ScanVerdict;
using quarl_test::kDeadlineMs;
using quarl_test::kDetourLibrary;
using quarl_test::LogLine;
using quarl_test::messageLine;
using quarl_test::moduleLoaded;
using quarl_test::narrow;
using quarl_test::statusLine;
using quarl_test::TestAgent;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kShortMs = 300;  // a time-out that a test waits out
const ScanVerdict kCallersVerdict{7, 9};
const LogLine kWininetLoaded = messageLine(0, L"Loaded Wininet dll from the system32 directory");

using quarl_test::eventually;

bool fileExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

class FirefoxDataAnalyzerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        handles_.start();
        ASSERT_FALSE(moduleLoaded(kDetourLibrary));  // each test has a process of its own
        makeAnalyzer(quarl_test::testTimeouts());
    }
    void TearDown() override {
        analyzer_.reset();
        pool_.reset();
        loader_.reset();
        agent_.reset();
        handles_.expectNoneLeaked();
    }

    void makeAnalyzer(DLPTimeouts timeouts) {
        analyzer_.reset();
        pool_.reset();
        loader_ = std::make_unique<WinInetLoader>(router_);
        pool_ = std::make_unique<ClientPool>([this, timeouts] {
            ++made_;
            return std::make_unique<DLPFFClient>(pipeName_, timeouts);
        });
        analyzer_ = std::make_unique<FirefoxDataAnalyzer>(*pool_, *loader_, router_);
    }

    TestAgent::Script script() {
        TestAgent::Script s;
        s.fileDirectory = directory_.path();
        s.installDirectory = quarl_test::testInstallDirectory();
        return s;
    }
    TestAgent& startAgent(TestAgent::Script s) {
        agent_.reset();  // one agent on the name at a time
        agent_ = std::make_unique<TestAgent>(pipeName_, std::move(s));
        EXPECT_EQ(agent_->start(), PipeStatus::Success);
        return *agent_;
    }

    // A content item holding `data`, closed as complete.
    std::unique_ptr<DLPContent> capturedContent(const Bytes& data) {
        std::unique_ptr<DLPContent> content;
        EXPECT_EQ(analyzer_->createScanContent(L"HTTP-DATA", &content), CSTATUS_OK);
        if (content) {
            content->open();
            content->write(data.data(), data.size());
            content->close(true);
        }
        return content;
    }

    std::vector<LogLine> log() { return recording_.record().lines(); }
    void clearLog() { recording_.record().clear(); }

    Logging::DLPLogger router_;
    quarl_test::RouterRecording recording_{router_};
    quarl_test::ContentDirectory directory_;
    const std::wstring pipeName_ = quarl_test::uniqueName(L"coordinator");
    std::atomic<int> made_{0};
    std::unique_ptr<TestAgent> agent_;
    std::unique_ptr<WinInetLoader> loader_;
    std::unique_ptr<ClientPool> pool_;
    std::unique_ptr<FirefoxDataAnalyzer> analyzer_;
    quarl_test::HandleLeakCheck handles_;
};

TEST_F(FirefoxDataAnalyzerTest, AFullScanBorrowsOneConnectedClientFourTimes) {
    TestAgent::Script s = script();
    s.verdict = [](const DLPBrowserRequestMarshallable&) { return ScanVerdict{1, 42}; };
    TestAgent& agent = startAgent(s);

    const Bytes data = {'G', 'E', 'T', ' ', '/'};
    std::unique_ptr<DLPContent> content = capturedContent(data);
    ASSERT_TRUE(content);
    std::wstring session;
    EXPECT_EQ(analyzer_->openScanSession(&session), CSTATUS_OK);
    EXPECT_FALSE(session.empty());
    ScanVerdict verdict = kCallersVerdict;
    EXPECT_EQ(analyzer_->scanContent(&verdict, session, L"https://a.test/x", content.get()),
              CSTATUS_OK);
    EXPECT_EQ(verdict, (ScanVerdict{1, 42}));
    EXPECT_EQ(analyzer_->closeScanSession(session), CSTATUS_OK);

    EXPECT_EQ(made_, 1);
    EXPECT_EQ(agent.peer().clientCount(), 1u);
    EXPECT_EQ(pool_->idleCountForTesting(), 1u);
    ASSERT_TRUE(agent.waitForClosedSessions(1, kDeadlineMs));
    EXPECT_EQ(agent.closedSessions(), (std::vector<std::wstring>{session}));
    const std::vector<TestAgent::Scan> scans = agent.scans();
    ASSERT_EQ(scans.size(), 1u);
    EXPECT_EQ(scans[0].sessionID, session);
    EXPECT_EQ(scans[0].url, L"https://a.test/x");
    EXPECT_EQ(scans[0].contentPath, content->path());
    EXPECT_EQ(scans[0].content, data);
    // Connecting loaded the libraries, once; success logs nothing else.
    EXPECT_TRUE(moduleLoaded(L"wininet.dll"));
    EXPECT_TRUE(moduleLoaded(kDetourLibrary));
    EXPECT_EQ(log(), (std::vector<LogLine>{kWininetLoaded}));
}

TEST_F(FirefoxDataAnalyzerTest, ThreadsScanAtOnceEachWithAClientOfItsOwn) {
    // The verdict's error code is the number at the end of the URL.
    TestAgent::Script s = script();
    s.verdict = [](const DLPBrowserRequestMarshallable& request) {
        const std::wstring url = request.getURL();
        return ScanVerdict{1, std::stoi(url.substr(url.rfind(L'/') + 1))};
    };
    TestAgent& agent = startAgent(s);
    constexpr int kThreads = 4;
    constexpr int kScansPerThread = 5;
    // The clients are connected one after the other first: the IPC client's
    // connect gives up, instead of waiting again, when another client takes
    // the free pipe instance between its wait and its open.
    std::vector<std::unique_ptr<DLPFFClient>> warm(kThreads);
    for (auto& client : warm) {
        ASSERT_EQ(analyzer_->acquireConnectedClient(&client), CSTATUS_OK);
    }
    for (auto& client : warm) {
        analyzer_->releaseClient(std::move(client));
    }
    clearLog();
    std::vector<std::vector<CSTATUS>> statuses(kThreads);
    std::vector<std::vector<ScanVerdict>> verdicts(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kScansPerThread; ++i) {
                const int n = t * 100 + i;
                std::unique_ptr<DLPContent> content;
                std::wstring session;
                ScanVerdict verdict;
                statuses[t].push_back(analyzer_->createScanContent(L"HTTP-DATA", &content));
                if (!content) {
                    continue;
                }
                content->close(true);
                statuses[t].push_back(analyzer_->openScanSession(&session));
                statuses[t].push_back(analyzer_->scanContent(
                    &verdict, session, L"https://a.test/" + std::to_wstring(n), content.get()));
                statuses[t].push_back(analyzer_->closeScanSession(session));
                verdicts[t].push_back(verdict);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(statuses[t], std::vector<CSTATUS>(4 * kScansPerThread, CSTATUS_OK))
            << t << " " << (log().empty() ? LogLine{} : log()[0]);
        ASSERT_EQ(verdicts[t].size(), static_cast<size_t>(kScansPerThread)) << t;
        for (int i = 0; i < kScansPerThread; ++i) {
            EXPECT_EQ(verdicts[t][i], (ScanVerdict{1, t * 100 + i})) << t << " " << i;
        }
    }
    EXPECT_EQ(agent.scans().size(), static_cast<size_t>(kThreads * kScansPerThread));
    // No client beyond those, and every one of them is idle again.
    EXPECT_EQ(made_, kThreads);
    EXPECT_TRUE(log().empty()) << log()[0];
    EXPECT_EQ(pool_->idleCountForTesting(), static_cast<size_t>(made_));
    EXPECT_EQ(agent.peer().clientCount(), static_cast<size_t>(made_));
}

TEST_F(FirefoxDataAnalyzerTest, WithNoAgentCreateScanContentFailsWithTheConnectCodeAndMakesNoFile) {
    const CSTATUS expected = dlpExceptionStatus(quarl_dlp::DLPException::kConnectionState);
    ASSERT_EQ(expected, 0x20030003u);
    for (bool agentWasThere : {false, true}) {
        SCOPED_TRACE(agentWasThere ? "the agent went away" : "no agent ever");
        if (agentWasThere) {
            // A client that was configured (so it knows a content directory)
            // is idle in the pool when the agent goes.
            startAgent(script());
            std::unique_ptr<DLPContent> first = capturedContent({'x'});
            ASSERT_TRUE(first);
            DeleteFileW(first->path().c_str());
            // Destroyed, not only stopped: a stopped test peer keeps its
            // waiting pipe instance, which a client could still open.
            agent_.reset();
            std::unique_ptr<DLPFFClient> idle = pool_->acquire();
            ASSERT_TRUE(eventually([&] { return !idle->isConnected(); }));
            pool_->release(std::move(idle));
        }
        clearLog();
        const int madeBefore = made_;

        std::unique_ptr<DLPContent> content;
        EXPECT_EQ(analyzer_->createScanContent(L"HTTP-DATA", &content), expected)
            << (log().empty() ? LogLine{} : log()[0]);
        EXPECT_EQ(content, nullptr);
        EXPECT_TRUE(directory_.files().empty()) << "a content file was made";
        // The connect's failure, then the status as each level passes it on.
        const std::vector<LogLine> lines = log();
        ASSERT_EQ(lines.size(), 4u) << lines[0];
        EXPECT_EQ(lines[0].level, 6);
        EXPECT_EQ(lines[0].message.rfind(L"Message : ", 0), 0u) << lines[0];
        EXPECT_GT(lines[0].message.size(), std::wstring(L"Message : ").size()) << lines[0];
        for (size_t i = 1; i < 4; ++i) {
            EXPECT_EQ(lines[i], statusLine(expected)) << i;
        }
        // The unconnected client went back for the next borrower to try again.
        EXPECT_EQ(made_, agentWasThere ? madeBefore : 1);
        EXPECT_EQ(pool_->idleCountForTesting(), 1u);
        if (!agentWasThere) {
            EXPECT_FALSE(moduleLoaded(L"wininet.dll"));
        }
        makeAnalyzer(quarl_test::testTimeouts());
    }
}

TEST_F(FirefoxDataAnalyzerTest, WhenTheAgentDropsTheConnectionMidScanTheFileIsDeleted) {
    TestAgent::Script s = script();
    s.scan = TestAgent::ScanAnswer::DropConnection;
    s.keepContent = [](const DLPBrowserRequestMarshallable&) { return true; };
    TestAgent& agent = startAgent(s);
    std::unique_ptr<DLPContent> content = capturedContent({'a', 'b', 'c'});
    ASSERT_TRUE(content);
    std::wstring session;
    ASSERT_EQ(analyzer_->openScanSession(&session), CSTATUS_OK);
    clearLog();

    ScanVerdict verdict = kCallersVerdict;
    const CSTATUS status =
        analyzer_->scanContent(&verdict, session, L"https://a.test/", content.get());
    EXPECT_EQ(status, dlpExceptionStatus(quarl_dlp::DLPException::kNotConnected));
    EXPECT_EQ(status, 0x20030006u);
    EXPECT_EQ(verdict, ScanVerdict());  // action 2, error code 0
    ASSERT_TRUE(agent.waitForScans(1, kDeadlineMs));
    EXPECT_TRUE(agent.scans()[0].kept) << "the agent left the file for the coordinator";
    EXPECT_FALSE(fileExists(content->path())) << "the content file is still there";
    EXPECT_EQ(log(),
              (std::vector<LogLine>{messageLine(6, L"Server not connected"), statusLine(status)}));
    EXPECT_EQ(pool_->idleCountForTesting(), 1u);
}

// The path as the pending-rename list of the session manager stores it.
bool pendingDeletion(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                      KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    std::vector<wchar_t> value(64 * 1024);
    DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    const LONG result = RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr,
                                         reinterpret_cast<BYTE*>(value.data()), &bytes);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        return false;
    }
    // Pairs of strings: source ("\??\" and the path), then an empty target.
    const std::wstring text(value.data(), bytes / sizeof(wchar_t));
    return text.find(L"\\??\\" + path + std::wstring(1, L'\0') + std::wstring(1, L'\0')) !=
           std::wstring::npos;
}

TEST_F(FirefoxDataAnalyzerTest, AContentFileThatCannotBeDeletedNowIsDeletedAtTheNextRestart) {
    TestAgent::Script s = script();
    s.scan = TestAgent::ScanAnswer::DropConnection;
    s.keepContent = [](const DLPBrowserRequestMarshallable&) { return true; };
    startAgent(s);
    std::unique_ptr<DLPContent> content = capturedContent({'x'});
    ASSERT_TRUE(content);
    // Another process holds the file open without sharing its deletion
    // (as the agent does while it reads): neither a deletion now nor on
    // close can be had.
    quarl_util::ScopedHandle reader(CreateFileW(content->path().c_str(), GENERIC_READ,
                                                FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(reader.isValid());
    std::wstring session;
    ASSERT_EQ(analyzer_->openScanSession(&session), CSTATUS_OK);
    clearLog();
    ScanVerdict verdict;
    EXPECT_EQ(analyzer_->scanContent(&verdict, session, L"https://a.test/", content.get()),
              0x20030006u);
    EXPECT_TRUE(fileExists(content->path()));
    EXPECT_TRUE(pendingDeletion(content->path())) << narrow(content->path());
    // Said in the component's log, with the file.
    bool reported = false;
    for (const LogLine& line : log()) {
        reported =
            reported || (line.level == 5 &&
                         line.message.find(L"deleted at the next restart") != std::wstring::npos &&
                         line.message.find(content->path()) != std::wstring::npos);
    }
    EXPECT_TRUE(reported);
    reader.reset();
    DeleteFileW(content->path().c_str());
}

// Before: a scan that could not get a connected client (the agent went
// away after the capture) returned its status and left the captured request
// on disk, where nobody would ever delete it.
TEST_F(FirefoxDataAnalyzerTest, AScanWithoutAConnectedClientDeletesTheContentFile) {
    startAgent(script());
    std::unique_ptr<DLPContent> content = capturedContent({'a', 'b', 'c'});
    ASSERT_TRUE(content);
    std::wstring session;
    ASSERT_EQ(analyzer_->openScanSession(&session), CSTATUS_OK);
    agent_.reset();
    std::unique_ptr<DLPFFClient> idle = pool_->acquire();
    ASSERT_TRUE(eventually([&] { return !idle->isConnected(); }));
    pool_->release(std::move(idle));

    ScanVerdict verdict = kCallersVerdict;
    const CSTATUS status =
        analyzer_->scanContent(&verdict, session, L"https://a.test/", content.get());
    EXPECT_EQ(status, dlpExceptionStatus(quarl_dlp::DLPException::kConnectionState));
    EXPECT_EQ(verdict, ScanVerdict());
    EXPECT_FALSE(fileExists(content->path())) << "the content file stayed on disk";
    EXPECT_TRUE(directory_.files().empty());
}

TEST_F(FirefoxDataAnalyzerTest, MissingOrEmptyArgumentsAreRefusedWithoutBorrowingAClient) {
    TestAgent& agent = startAgent(script());
    DLPContent content(L"HTTP-DATA", directory_.path() + L"\\unused", nullptr, 0);
    ScanVerdict verdict = kCallersVerdict;
    struct Case {
        const char* name;
        std::function<CSTATUS()> call;
    };
    const Case cases[] = {
        {"scan, empty session ID",
         [&] { return analyzer_->scanContent(&verdict, L"", L"https://a.test/", &content); }},
        {"scan, no content item",
         [&] { return analyzer_->scanContent(&verdict, L"S1", L"https://a.test/", nullptr); }},
        {"scan, no verdict",
         [&] { return analyzer_->scanContent(nullptr, L"S1", L"https://a.test/", &content); }},
        {"close, empty session ID", [&] { return analyzer_->closeScanSession(L""); }},
        {"open, no output", [&] { return analyzer_->openScanSession(nullptr); }},
        {"create, no output", [&] { return analyzer_->createScanContent(L"HTTP-DATA", nullptr); }},
        {"acquire, no output", [&] { return analyzer_->acquireConnectedClient(nullptr); }},
        {"connect, no client", [&] { return analyzer_->connectClient(nullptr); }},
    };
    for (const Case& c : cases) {
        clearLog();
        EXPECT_EQ(c.call(), CSTATUS_INVALID_ARGUMENT) << c.name;
        EXPECT_EQ(log(), (std::vector<LogLine>{statusLine(160)})) << c.name;
        EXPECT_EQ(verdict, kCallersVerdict) << c.name;
    }
    EXPECT_EQ(made_, 0);
    EXPECT_FALSE(agent.peer().waitForClients(1, 200)) << "a client connected";
}

TEST_F(FirefoxDataAnalyzerTest, AFailedClientOperationGivesItsStatusAndTheClientBack) {
    struct Case {
        const char* name;
        TestAgent::SessionAnswer session;
        TestAgent::ScanAnswer scan;
        std::function<CSTATUS(FirefoxDataAnalyzer&, DLPContent&)> call;
        CSTATUS expected;
        std::wstring message;
        bool fileRemains;
    };
    auto openSession = [](FirefoxDataAnalyzer& a, DLPContent&) {
        std::wstring session = L"unchanged";
        const CSTATUS status = a.openScanSession(&session);
        EXPECT_EQ(session, L"unchanged");
        return status;
    };
    auto scan = [](FirefoxDataAnalyzer& a, DLPContent& content) {
        ScanVerdict verdict = kCallersVerdict;
        const CSTATUS status = a.scanContent(&verdict, L"S1", L"https://a.test/", &content);
        EXPECT_EQ(verdict, ScanVerdict());
        return status;
    };
    const Case cases[] = {
        {"empty session ID", TestAgent::SessionAnswer::Empty, TestAgent::ScanAnswer::Matching,
         openSession, 0x20030005, L"Failed to get a valid session ID", true},
        {"dropped while opening a session", TestAgent::SessionAnswer::DropConnection,
         TestAgent::ScanAnswer::Matching, openSession, 0x20030006,
         L"Failed to open session. Disconnected from server", true},
        {"no session answer", TestAgent::SessionAnswer::None, TestAgent::ScanAnswer::Matching,
         openSession, 0x20030001, L"Failed to open session. Request timed out", true},
        {"no scan answer", TestAgent::SessionAnswer::WithID, TestAgent::ScanAnswer::None, scan,
         0x20030001, L"Detection timed out", false},
    };
    DLPTimeouts timeouts = quarl_test::testTimeouts();
    timeouts.sessionMs = kShortMs;
    timeouts.requestMs = kShortMs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeAnalyzer(timeouts);
        TestAgent::Script s = script();
        s.session = c.session;
        s.scan = c.scan;
        s.keepContent = [](const DLPBrowserRequestMarshallable&) { return true; };
        startAgent(s);
        std::unique_ptr<DLPContent> content = capturedContent({'z'});
        ASSERT_TRUE(content);
        clearLog();

        EXPECT_EQ(c.call(*analyzer_, *content), c.expected);
        EXPECT_EQ(log(), (std::vector<LogLine>{messageLine(6, c.message), statusLine(c.expected)}));
        EXPECT_EQ(fileExists(content->path()), c.fileRemains);
        EXPECT_EQ(pool_->idleCountForTesting(), 1u);
        EXPECT_EQ(made_, 1);
        DeleteFileW(content->path().c_str());
        made_ = 0;
    }
}

TEST_F(FirefoxDataAnalyzerTest, NoClientFromThePoolIsAMissingObject) {
    ClientPool empty([] { return std::unique_ptr<DLPFFClient>(); });
    FirefoxDataAnalyzer analyzer(empty, *loader_, router_);
    std::unique_ptr<DLPContent> content;
    EXPECT_EQ(analyzer.createScanContent(L"HTTP-DATA", &content), CSTATUS_MISSING_OBJECT);
    EXPECT_EQ(log(), (std::vector<LogLine>{statusLine(0x20010007), statusLine(0x20010007)}));
}

TEST_F(FirefoxDataAnalyzerTest, AcquiredClientIsConnectedAndComesBackThroughRelease) {
    startAgent(script());
    std::unique_ptr<DLPFFClient> client;
    ASSERT_EQ(analyzer_->acquireConnectedClient(&client), CSTATUS_OK);
    ASSERT_TRUE(client);
    EXPECT_TRUE(client->isConnected());
    const DLPFFClient* raw = client.get();
    analyzer_->releaseClient(std::move(client));
    EXPECT_TRUE(pool_->holdsForTesting(raw));
    // A connected client is not connected again, and the libraries are not
    // loaded a second time.
    ASSERT_EQ(analyzer_->acquireConnectedClient(&client), CSTATUS_OK);
    EXPECT_EQ(client.get(), raw);
    EXPECT_EQ(analyzer_->connectClient(client.get()), CSTATUS_OK);
    analyzer_->releaseClient(std::move(client));
    EXPECT_EQ(agent_->peer().clientCount(), 1u);
    EXPECT_EQ(recording_.record().count(kWininetLoaded), 1u);
}

TEST_F(FirefoxDataAnalyzerTest,
       AMissingBrowserConfigurationLeavesTheClientConnectedWithoutLoading) {
    DLPTimeouts timeouts = quarl_test::testTimeouts();
    timeouts.browserConfigurationMs = kShortMs;
    makeAnalyzer(timeouts);
    TestAgent::Script s = script();
    s.configurations = TestAgent::Configurations::ClientOnly;
    startAgent(s);
    DLPFFClient client(pipeName_, timeouts);

    EXPECT_EQ(analyzer_->connectClient(&client), 0x20030001u);
    EXPECT_EQ(log(), (std::vector<LogLine>{
                         messageLine(6,
                                     L"While connecting to firefox connector, firefox "
                                     L"configuration was not received within the timeout "
                                     L"interval."),
                         statusLine(0x20030001)}));
    // Connected all the same: a later connect returns at once and loads nothing.
    EXPECT_TRUE(client.isConnected());
    clearLog();
    EXPECT_EQ(analyzer_->connectClient(&client), CSTATUS_OK);
    EXPECT_TRUE(log().empty());
    EXPECT_FALSE(moduleLoaded(L"wininet.dll"));
    client.disconnect();
}

TEST_F(FirefoxDataAnalyzerTest, AMissingDetourLibraryDoesNotFailTheConnect) {
    TestAgent::Script s = script();
    s.installDirectory = directory_.path();  // exists, holds no netdetour.dll
    startAgent(s);
    DLPFFClient client(pipeName_, quarl_test::testTimeouts());
    EXPECT_EQ(analyzer_->connectClient(&client), CSTATUS_OK);
    EXPECT_TRUE(client.isConnected());
    EXPECT_TRUE(moduleLoaded(L"wininet.dll"));
    EXPECT_FALSE(moduleLoaded(kDetourLibrary));
    EXPECT_EQ(log(), (std::vector<LogLine>{
                         kWininetLoaded,
                         LogLine{2, L"CSTATUS : 0x7e, Message : Failed to load the detour dll"},
                         statusLine(ERROR_MOD_NOT_FOUND), statusLine(ERROR_MOD_NOT_FOUND)}));
    client.disconnect();
}

TEST_F(FirefoxDataAnalyzerTest, AnInstallDirectoryOffTheLocalDisksLoadsNothingAndTheConnectStands) {
    ASSERT_TRUE(SetCurrentDirectoryW(quarl_test::programDirectory().c_str()));
    const std::optional<std::wstring> refused[] = {
        std::wstring(L"\\\\server\\share\\agent"),
        std::wstring(L"//server/share/agent"),
        L"\\\\?\\" + quarl_test::testInstallDirectory(),
        L"\\\\.\\" + quarl_test::testInstallDirectory(),
        std::wstring(quarl_test::kInstallFolder),  // relative: would find the library
        std::nullopt,                              // a null InstallDirectoryPath
    };
    for (const std::optional<std::wstring>& directory : refused) {
        SCOPED_TRACE(directory ? narrow(*directory) : "null");
        makeAnalyzer(quarl_test::testTimeouts());
        TestAgent::Script s = script();
        s.installDirectory = directory;
        startAgent(s);
        clearLog();
        DLPFFClient client(pipeName_, quarl_test::testTimeouts());

        EXPECT_EQ(analyzer_->connectClient(&client), CSTATUS_OK);
        EXPECT_TRUE(client.isConnected());
        EXPECT_FALSE(moduleLoaded(L"wininet.dll"));
        EXPECT_FALSE(moduleLoaded(kDetourLibrary));
        EXPECT_EQ(log(), (std::vector<LogLine>{
                             LogLine{2,
                                     L"CSTATUS : 0xa1, Message : Failed to load the detour dll: "
                                     L"the install directory is not a local absolute directory"},
                             statusLine(0xa1), statusLine(0xa1)}));
        client.disconnect();
    }
}

TEST_F(FirefoxDataAnalyzerTest, LibrariesUnloadedAfterAConnectAreLoadedAgainByTheNextConnect) {
    startAgent(script());
    DLPFFClient first(pipeName_, quarl_test::testTimeouts());
    ASSERT_EQ(analyzer_->connectClient(&first), CSTATUS_OK);
    ASSERT_TRUE(moduleLoaded(kDetourLibrary));
    EXPECT_EQ(loader_->unloadNetworkLibraries(), 0u);
    EXPECT_FALSE(moduleLoaded(kDetourLibrary));

    DLPFFClient second(pipeName_, quarl_test::testTimeouts());
    ASSERT_EQ(analyzer_->connectClient(&second), CSTATUS_OK);
    EXPECT_TRUE(moduleLoaded(L"wininet.dll"));
    EXPECT_TRUE(moduleLoaded(kDetourLibrary));
    EXPECT_EQ(recording_.record().count(kWininetLoaded), 2u);
    first.disconnect();
    second.disconnect();
}

}  // namespace
