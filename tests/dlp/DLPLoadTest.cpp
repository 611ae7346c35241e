#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dlp/DLPException.h"
#include "dlp/DLPFFClient.h"
#include "tests/dlp/DLPTestSupport.h"
#include "tests/dlp/TestAgent.h"
#include "util/ScopedHandle.h"
#include "util/SecureRandom.h"

namespace {

using quarl_dlp::ScanVerdict;
using quarl_test::TestAgent;

constexpr int kThreads = 8;
constexpr int kScansPerThread = 200;
constexpr size_t kContentBytes = 4096;
// The whole run stops early past this point: a hang shows as a failure, not a stuck test.
constexpr auto kRunDeadline = std::chrono::seconds(120);

std::wstring urlOf(int thread, int scan) {
    return L"https://load.test/t" + std::to_wstring(thread) + L"/s" + std::to_wstring(scan);
}

uint8_t byteOf(int thread, int scan, size_t i) {
    return static_cast<uint8_t>(thread * 31 + scan * 7 + i * 13 + (i >> 8));
}

// Eight clients, one per thread, each doing full scans against the agent:
// open session, create content, write 4 KiB, scan, close session.
TEST(ScanLoadTest, EveryVerdictIsTheAgentsChoiceAndNothingIsLeftBehind) {
    const long handlesAtStart = quarl_util::ScopedHandle::openCountForTesting();
    quarl_test::ContentDirectory directory;
    TestAgent::Script script;
    script.fileDirectory = directory.path();
    script.key = std::wstring(L"0123456789ABCDEF0F1E2D");  // 11 bytes: not a divisor of 8
    // A fresh random verdict per request, recorded by the agent.
    script.verdict = [](const DLPBrowserRequestMarshallable&) {
        const uint32_t r = quarl_util::secureRandom32();
        return ScanVerdict{static_cast<int32_t>(r % 4), static_cast<int32_t>(r >> 8)};
    };
    // The agent keeps the files of every 37th scan of each thread.
    script.keepContent = [](const DLPBrowserRequestMarshallable& request) {
        const std::wstring& url = request.getURL();
        const int scan = std::stoi(url.substr(url.rfind(L"/s") + 2));
        return scan % 37 == 0;
    };
    const std::wstring name = quarl_test::uniqueName(L"load");
    auto agent = std::make_unique<TestAgent>(name, script);
    ASSERT_EQ(agent->start(), PipeStatus::Success);

    std::vector<std::unique_ptr<quarl_dlp::DLPFFClient>> clients;
    for (int t = 0; t < kThreads; ++t) {
        clients.push_back(
            std::make_unique<quarl_dlp::DLPFFClient>(name, quarl_test::testTimeouts()));
        std::wstring install;
        clients.back()->connectWithConfiguration(install);
    }

    const auto end = std::chrono::steady_clock::now() + kRunDeadline;
    std::vector<std::map<std::wstring, ScanVerdict>> verdicts(kThreads);
    std::vector<std::vector<std::wstring>> failures(kThreads);
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            quarl_dlp::DLPFFClient& c = *clients[t];
            std::vector<uint8_t> data(kContentBytes);
            for (int s = 0; s < kScansPerThread && std::chrono::steady_clock::now() < end; ++s) {
                for (size_t i = 0; i < data.size(); ++i) {
                    data[i] = byteOf(t, s, i);
                }
                try {
                    const std::wstring session = c.openSession();
                    std::unique_ptr<quarl_dlp::DLPContent> content = c.createContent(L"HTTP-DATA");
                    content->open();
                    content->write(data.data(), data.size());
                    content->close(true);
                    verdicts[t][urlOf(t, s)] = c.scan(session, *content, urlOf(t, s));
                    // Answered: the file is the agent's, as the coordinator hands it over.
                    content->handOver();
                    c.closeSession(session);
                    ++done;
                } catch (const quarl_dlp::DLPException& e) {
                    failures[t].push_back(urlOf(t, s) + L": " + e.getMessage());
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(done.load(), kThreads * kScansPerThread) << "scans did not finish in time";
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(failures[t].empty())
            << "thread " << t << ": " << failures[t].size() << " failures";
    }
    ASSERT_TRUE(agent->waitForClosedSessions(kThreads * kScansPerThread, quarl_test::kDeadlineMs));

    // Every verdict is the one the agent chose for that request, and the
    // agent read exactly the bytes that were written.
    std::set<std::wstring> kept;
    std::set<std::wstring> sessions;
    size_t checked = 0;
    for (const TestAgent::Scan& scan : agent->scans()) {
        const size_t slash = scan.url.find(L"/t");
        const int t = std::stoi(scan.url.substr(slash + 2));
        const int s = std::stoi(scan.url.substr(scan.url.rfind(L"/s") + 2));
        ASSERT_LT(t, kThreads);
        const auto found = verdicts[t].find(scan.url);
        ASSERT_NE(found, verdicts[t].end()) << "a scan the client did not report";
        EXPECT_EQ(found->second, scan.verdict) << "url " << testing::PrintToString(scan.url);
        ASSERT_TRUE(scan.content.has_value());
        ASSERT_EQ(scan.content->size(), kContentBytes);
        for (size_t i = 0; i < kContentBytes; ++i) {
            ASSERT_EQ((*scan.content)[i], byteOf(t, s, i)) << "byte " << i;
        }
        EXPECT_TRUE(scan.isComplete);
        sessions.insert(scan.sessionID);
        if (scan.kept) {
            kept.insert(scan.contentPath);
        }
        ++checked;
    }
    EXPECT_EQ(checked, static_cast<size_t>(kThreads * kScansPerThread));
    EXPECT_EQ(sessions.size(), checked) << "two scans shared a session";
    EXPECT_EQ(kept.size(), static_cast<size_t>(kThreads * 6));  // s = 0, 37, ..., 185
    const std::vector<std::wstring> files = directory.files();
    EXPECT_EQ(std::set<std::wstring>(files.begin(), files.end()), kept)
        << "content files left behind";

    for (auto& c : clients) {
        c->disconnect();
    }
    clients.clear();
    agent.reset();
    EXPECT_EQ(quarl_util::ScopedHandle::openCountForTesting(), handlesAtStart)
        << "kernel handles leaked";
}

}  // namespace
