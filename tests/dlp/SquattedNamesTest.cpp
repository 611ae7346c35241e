// Content names that another process has taken do not stop the capture.
//
// Before, names came from a 16-bit counter ("DLP1.tmp" to "DLPFFFF.tmp"), so
// one process that took all 65,535 of them in the shared content folder made
// every capture fail ("Unable to create temporary file name"), and every
// request then went out unscanned. Names now carry 128 random bits. The
// folder is filled from outside Wine by the CTest fixture "squatted_names"
// (Wine needs minutes to make that many files in one folder).

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dlp/DLPContent.h"
#include "dlp/DLPFFClient.h"
#include "tests/dlp/DLPTestSupport.h"
#include "tests/dlp/TestAgent.h"

namespace {

using quarl_test::Failure;
using quarl_test::failureOf;
using quarl_test::TestAgent;
using Bytes = std::vector<uint8_t>;

// The fixture's folder as Wine shows it: the Unix root is drive Z:.
std::wstring squattedFolder() {
    std::wstring path = L"Z:";
    for (const char* c = QUARL_SQUATTED_NAMES_DIR; *c != 0; ++c) {
        path.push_back(*c == '/' ? L'\\' : static_cast<wchar_t>(*c));
    }
    return path;
}

TEST(SquattedNamesTest, CaptureGoesOnWhenEveryCounterNameIsTaken) {
    const std::wstring folder = squattedFolder();
    for (const wchar_t* taken : {L"\\DLP1.tmp", L"\\DLP8000.tmp", L"\\DLPFFFF.tmp"}) {
        ASSERT_NE(GetFileAttributesW((folder + taken).c_str()), INVALID_FILE_ATTRIBUTES)
            << "the fixture did not take the counter's names";
    }
    TestAgent::Script s;
    s.key = std::wstring(L"A1B2C3");
    s.fileDirectory = folder;
    const std::wstring name = quarl_test::uniqueName(L"squatted");
    TestAgent agent(name, s);
    ASSERT_EQ(agent.start(), PipeStatus::Success);
    quarl_dlp::DLPFFClient client(name, quarl_test::testTimeouts());
    std::wstring install;
    client.connectWithConfiguration(install);

    std::unique_ptr<quarl_dlp::DLPContent> content;
    EXPECT_EQ(failureOf([&] { content = client.createContent(L"HTTP-DATA"); }), Failure{});
    ASSERT_TRUE(content);
    const Bytes data{1, 2, 3};
    content->open();
    content->write(data.data(), data.size());
    content->close(true);
    EXPECT_EQ(quarl_test::readContentFile(content->path(), L"A1B2C3"), data);
    content.reset();
    client.disconnect();
}

}  // namespace
