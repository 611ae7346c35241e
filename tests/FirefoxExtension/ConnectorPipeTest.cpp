// The process's coordinator, as the browser layer calls it: the operations
// of FirefoxDataAnalyzer.h on the agent's connector pipe DLPFFConnectorPipe_1
// with the production time-outs, logging through the process's router.

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FirefoxExtension/src/CStatus.h"
#include "FirefoxExtension/src/FirefoxDataAnalyzer.h"
#include "dlp/DLPContent.h"
#include "dlp/DLPFFClient.h"
#include "logging/DLPLogger.h"
#include "tests/FirefoxExtension/CoordinatorTestSupport.h"
#include "tests/dlp/DLPTestSupport.h"
#include "tests/dlp/TestAgent.h"

namespace {

using quarl_dlp::DLPContent;
using quarl_dlp::DLPFFClient;
using quarl_dlp::ScanVerdict;
using quarl_test::kDeadlineMs;
using quarl_test::kDetourLibrary;
using quarl_test::moduleLoaded;
using quarl_test::statusLine;
using quarl_test::TestAgent;

class ConnectorPipeTest : public ::testing::Test {
  protected:
    quarl_test::RouterRecording recording_{Logging::DLPLogger::instance()};
    quarl_test::ContentDirectory directory_;
};

TEST_F(ConnectorPipeTest, TheProcessCoordinatorScansThroughTheConnectorPipe) {
    TestAgent::Script script;
    script.fileDirectory = directory_.path();
    script.installDirectory = quarl_test::testInstallDirectory();
    script.verdict = [](const DLPBrowserRequestMarshallable&) { return ScanVerdict{1, 5}; };
    TestAgent agent(DLPFFClient::connectorPipeName(), script);
    ASSERT_EQ(agent.start(), PipeStatus::Success);

    std::unique_ptr<DLPContent> content;
    ASSERT_EQ(createScanContent(L"HTTP-DATA", &content), CSTATUS_OK);
    ASSERT_TRUE(content);
    content->close(true);
    std::wstring session;
    ASSERT_EQ(openScanSession(&session), CSTATUS_OK);
    ScanVerdict verdict;
    EXPECT_EQ(scanContent(&verdict, session, L"https://a.test/", content.get()), CSTATUS_OK);
    EXPECT_EQ(verdict, (ScanVerdict{1, 5}));
    EXPECT_EQ(closeScanSession(session), CSTATUS_OK);
    ASSERT_TRUE(agent.waitForClosedSessions(1, kDeadlineMs));
    EXPECT_EQ(agent.peer().clientCount(), 1u);
    EXPECT_EQ(agent.scans().size(), 1u);

    EXPECT_TRUE(moduleLoaded(kDetourLibrary));
    EXPECT_EQ(unloadNetworkLibraries(), 0u);
    EXPECT_FALSE(moduleLoaded(kDetourLibrary));
    EXPECT_EQ(loadNetworkLibraries(quarl_test::testInstallDirectory()), 0u);
    EXPECT_TRUE(moduleLoaded(kDetourLibrary));
    EXPECT_EQ(unloadNetworkLibraries(), 0u);
    // Left idle and connected in the process's pool. Taken back and
    // disconnected here, while the agent is still there: a connected client
    // left to the pool's static destructor at process exit was seen to keep
    // the test process from exiting under Wine.
    EXPECT_EQ(ClientPool::instance().idleCountForTesting(), 1u);
    std::unique_ptr<DLPFFClient> idle = ClientPool::instance().acquire();
    ASSERT_TRUE(idle);
    EXPECT_TRUE(idle->isConnected());
    EXPECT_NO_THROW(idle->disconnect());
    EXPECT_FALSE(idle->isConnected());
}

TEST_F(ConnectorPipeTest, WithNoAgentOnTheConnectorPipeNothingIsCreated) {
    std::unique_ptr<DLPContent> content;
    EXPECT_EQ(createScanContent(L"HTTP-DATA", &content), 0x20030003u);
    EXPECT_EQ(content, nullptr);
    EXPECT_EQ(recording_.record().count(statusLine(0x20030003)), 3u);
    ScanVerdict verdict{7, 9};
    DLPContent unused(L"HTTP-DATA", directory_.path() + L"\\unused", nullptr, 0);
    EXPECT_EQ(scanContent(&verdict, L"S", L"https://a.test/", &unused), 0x20030003u);
    EXPECT_EQ(verdict, ScanVerdict());
}

}  // namespace
