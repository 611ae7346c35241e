// The agent keeps its content folder in being: deleted while the agent runs,
// it is made again with its private ACL, and the log says so once for each
// time. Over the real file system under Wine.
//
// What Wine shows of the ACL: the security descriptor the folder is made
// with, entry by entry, and that the folder made again is reported as the
// one made at start. Wine keeps no DACL on files and folders (it maps it
// onto Unix mode bits), so what the DACL admits, and the entries read back
// from the folder itself, are Windows' to show: checked there only.

#include "agent/ContentDirectoryKeeper.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/Agent.h"
#include "agent/AgentLog.h"
#include "agent/FixedVerdictScanner.h"
#include "dlp/DLPFFClient.h"
#include "tests/agent/AgentTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/FileSecurity.h"
#include "util/SecurityDescriptor.h"

namespace {

using quarl_agent::ContentDirectoryKeeper;
using quarl_test::narrow;
using quarl_test::TempTree;

constexpr DWORD kDeadlineMs = 20000;  // only a hang reaches it

bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

size_t linesWith(const std::wstring& logFile, const std::string& part) {
    const std::string text = quarl_test::readWholeFile(logFile);
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(ContentDirectoryKeeperTest, TheFolderIsPrivateToTheAgentAndOthersMayOnlyCreateFilesInIt) {
    const std::wstring agent = quarl_util::SecurityDescriptor::currentUserSid();
    ASSERT_FALSE(agent.empty());
    EXPECT_EQ(ContentDirectoryKeeper::securityDescriptor(),
              L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + agent + L")(A;;0x1000A2;;;AU)");
    // 0x1000A2: add a file, traverse, read attributes, synchronize; no listing.
    EXPECT_EQ(0x1000A2u, static_cast<unsigned>(FILE_ADD_FILE | FILE_TRAVERSE |
                                               FILE_READ_ATTRIBUTES | SYNCHRONIZE));
    EXPECT_TRUE(
        quarl_util::SecurityDescriptor(ContentDirectoryKeeper::securityDescriptor()).isValid());
}

TEST(ContentDirectoryKeeperTest, ADeletedFolderIsMadeAgainAndRecordedOnceEachTime) {
    TempTree tree(L"keeper");
    const std::wstring parent = tree.makeDirectory(L"parent");
    const std::wstring folder = parent + L"\\content";
    std::wstring error;
    ASSERT_TRUE(ContentDirectoryKeeper::create(folder, error)) << narrow(error);
    const std::wstring atStart = quarl_test::reportedDacl(folder);
    quarl_agent::AgentLog log;
    const std::wstring logFile = tree.path(L"agent.log");
    ASSERT_TRUE(log.open(logFile));
    ContentDirectoryKeeper keeper(folder, 1000, log);
    const std::string healed =
        "was deleted while the agent ran; created again with its private ACL";

    keeper.heal(5000);  // there: nothing to do
    EXPECT_EQ(linesWith(logFile, healed), 0u);
    ASSERT_TRUE(RemoveDirectoryW(folder.c_str()));
    keeper.heal(5500);  // within the check period: not looked at yet
    EXPECT_FALSE(exists(folder));
    keeper.heal(6000);
    EXPECT_TRUE(exists(folder));
    EXPECT_EQ(linesWith(logFile, healed), 1u);
    keeper.heal(7000);
    EXPECT_EQ(linesWith(logFile, healed), 1u) << "recorded again while it was there";
    EXPECT_EQ(quarl_test::reportedDacl(folder), atStart);
    // Under Wine the mode bits show it: no access for others (the Everyone
    // entry of a folder made with default security is gone).
    const std::wstring control = tree.makeDirectory(L"default-security");
    EXPECT_NE(quarl_test::reportedDacl(control), atStart)
        << "default security would pass this test too";
    if (!quarl_test::runningUnderWine()) {
        EXPECT_EQ(quarl_test::reportedDacl(folder).substr(0, 3), L"D:P") << "not protected";
    }

    ASSERT_TRUE(RemoveDirectoryW(folder.c_str()));
    keeper.heal(8000);
    EXPECT_EQ(linesWith(logFile, healed), 2u);

    // A folder that cannot be made again (its parent is gone too) is
    // recorded once, however often it is looked at, until it can be.
    ASSERT_TRUE(RemoveDirectoryW(folder.c_str()));
    ASSERT_TRUE(RemoveDirectoryW(parent.c_str()));
    for (uint64_t now = 9000; now < 14000; now += 1000) {
        keeper.heal(now);
    }
    EXPECT_EQ(linesWith(logFile, "browsers cannot capture requests until it exists again"), 1u);
    ASSERT_TRUE(CreateDirectoryW(parent.c_str(), nullptr));
    keeper.heal(15000);
    EXPECT_TRUE(exists(folder));
    EXPECT_EQ(linesWith(logFile, healed), 3u);
}

// The agent itself: its watcher makes the folder again, and browsers
// capture into it as before.
TEST(ContentDirectoryKeeperTest, TheRunningAgentMakesItsFolderAgainAndScansGoOn) {
    TempTree tree(L"keeper-agent");
    quarl_agent::Agent::Settings settings;
    const std::wstring pipe = L"quarl-keeper-" + std::to_wstring(GetCurrentProcessId());
    settings.connectorPipe = L"\\\\.\\pipe\\" + pipe;
    settings.logPipe = L"\\\\.\\pipe\\" + pipe + L"-log";
    settings.contentDirectory = tree.path(L"content");
    settings.installDirectory = tree.root();
    settings.logFile = tree.path(L"agent.log");
    settings.contentCheckPeriodMs = 50;
    quarl_agent::Agent agent(settings, std::make_unique<quarl_agent::FixedVerdictScanner>(0));
    std::wstring error;
    ASSERT_TRUE(agent.start(error)) << narrow(error);
    quarl_dlp::DLPFFClient client(pipe);
    std::wstring install;
    client.connectWithConfiguration(install);

    ASSERT_TRUE(RemoveDirectoryW(settings.contentDirectory.c_str()));
    EXPECT_TRUE(
        quarl_test::eventually([&] { return exists(settings.contentDirectory); }, kDeadlineMs));
    EXPECT_TRUE(quarl_test::eventually(
        [&] { return linesWith(settings.logFile, "created again with its private ACL") == 1; },
        kDeadlineMs));
    const std::wstring session = client.openSession();
    std::unique_ptr<quarl_dlp::DLPContent> content = client.createContent(L"HTTP-DATA");
    const std::string body = "name=x";
    content->write(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    content->close(true);
    EXPECT_EQ(client.scan(session, *content, L"https://x.test/"), (quarl_dlp::ScanVerdict{0, 0}));
    client.closeSession(session);
    client.disconnect();
    agent.stop();
}

}  // namespace
