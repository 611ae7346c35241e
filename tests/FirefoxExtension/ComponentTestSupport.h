#pragma once

// The fixture of the component's tests: a test agent on a pipe of the test's
// own, a coordinator whose clients talk to it with test time-outs, a router
// whose statements the test reads, and the BrowserServices that bind the
// browser objects under test to all of them. Log controllers that the objects
// create talk to a log server name of the test's own, where nobody answers.

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FirefoxExtension/src/BrowserServices.h"
#include "FirefoxExtension/src/ClientPool.h"
#include "FirefoxExtension/src/FirefoxDataAnalyzer.h"
#include "FirefoxExtension/src/WinInetLoader.h"
#include "dlp/DLPFFClient.h"
#include "logging/DLPLogger.h"
#include "tests/FirefoxExtension/CoordinatorTestSupport.h"
#include "tests/dlp/DLPTestSupport.h"
#include "tests/dlp/TestAgent.h"
#include "tests/support/HandleLeakCheck.h"
#include "util/ScopedHandle.h"
#include "xpcom/nsCOMPtr.h"

namespace quarl_test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// A level and a "Message :%s" warning as the layer logs it.
inline LogLine warningLine(const std::wstring& text) {
    return LogLine{5, L"Message :" + text};
}

class ComponentTest : public ::testing::Test {
  public:
    void SetUp() override {
        handles_.start();
        loader_ = std::make_unique<WinInetLoader>(router_);
        pool_ = std::make_unique<ClientPool>(
            [this] { return std::make_unique<quarl_dlp::DLPFFClient>(pipeName_, timeouts_); });
        analyzer_ = std::make_unique<FirefoxDataAnalyzer>(*pool_, *loader_, router_);
        services_.router = &router_;
        services_.analyzer = analyzer_.get();
        services_.loader = loader_.get();
        services_.logOptions.pipeName = uniqueName(L"log-server");
        services_.makeTestClient = [this] {
            ++testClientsMade_;
            return std::make_unique<quarl_dlp::DLPFFClient>(pipeName_, timeouts_);
        };
    }
    void TearDown() override {
        analyzer_.reset();
        pool_.reset();
        loader_.reset();
        agent_.reset();
        handles_.expectNoneLeaked();
    }

    // Files are kept, so a test can read what was written byte for byte.
    TestAgent::Script script() {
        TestAgent::Script s;
        s.fileDirectory = directory_.path();
        s.installDirectory = testInstallDirectory();
        s.keepContent = [](const DLPBrowserRequestMarshallable&) { return true; };
        return s;
    }
    TestAgent& startAgent(TestAgent::Script s) {
        agent_.reset();
        agent_ = std::make_unique<TestAgent>(pipeName_, std::move(s));
        EXPECT_EQ(agent_->start(), PipeStatus::Success);
        return *agent_;
    }
    TestAgent& startAgentWithAction(int32_t action) {
        TestAgent::Script s = script();
        s.verdict = [action](const DLPBrowserRequestMarshallable&) {
            return quarl_dlp::ScanVerdict{action, 0};
        };
        return startAgent(s);
    }

    std::vector<LogLine> log() { return recording_.record().lines(); }
    size_t logged(const LogLine& line) { return recording_.record().count(line); }
    void clearLog() { recording_.record().clear(); }

    Logging::DLPLogger router_;
    RouterRecording recording_{router_};
    ContentDirectory directory_;
    const std::wstring pipeName_ = uniqueName(L"component");
    quarl_dlp::DLPTimeouts timeouts_ = testTimeouts();
    std::unique_ptr<TestAgent> agent_;
    std::unique_ptr<WinInetLoader> loader_;
    std::unique_ptr<ClientPool> pool_;
    std::unique_ptr<FirefoxDataAnalyzer> analyzer_;
    BrowserServices services_;
    int testClientsMade_ = 0;
    HandleLeakCheck handles_;
};

}  // namespace quarl_test
