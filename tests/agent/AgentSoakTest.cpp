// A short soak of the agent: requests through the component's scan client and
// a churning client's short connections leave the process's handle, thread
// and memory counts flat (bench/win32/agent_soak_benchmark runs the long one).

#include <windows.h>

#include <gtest/gtest.h>

#include "tests/agent/AgentSoak.h"
#include "tests/agent/AgentTestSupport.h"

namespace {

using quarl_test::AgentSoak;

// Far below one handle or thread per request or connection.
constexpr long kHandleNoise = 20;
constexpr long kThreadNoise = 2;
constexpr size_t kPrivateBytesNoise = 8u << 20;

class AgentSoakTest : public ::testing::Test {
  protected:
    AgentSoakTest() : tree_(L"soak") { tree_.makeDirectory(L"content"); }
    quarl_test::TempTree tree_;
};

TEST_F(AgentSoakTest, RequestsLeaveHandlesThreadsAndMemoryFlat) {
    AgentSoak soak(tree_.root());
    ASSERT_TRUE(soak.isRunning());
    size_t wrong = 0;
    // The first round warms up what is made once; the rest must be flat.
    const auto samples = soak.requests(1200, 4, 200, wrong);
    EXPECT_EQ(wrong, 0u);
    ASSERT_EQ(samples.size(), 6u);
    ASSERT_GT(samples.front().handles, 0) << "the handles cannot be counted";
    EXPECT_LE(samples.back().handles - samples.front().handles, kHandleNoise);
    EXPECT_LE(samples.back().threads - samples.front().threads, kThreadNoise);
    EXPECT_LE(samples.back().privateBytes, samples.front().privateBytes + kPrivateBytesNoise);
    EXPECT_TRUE(tree_.entries(L"content").empty());
}

TEST_F(AgentSoakTest, AChurningClientsEndedConnectionsLeaveNoHandleBehind) {
    AgentSoak soak(tree_.root());
    ASSERT_TRUE(soak.isRunning());
    size_t wrong = 0;
    soak.churn(20, wrong);  // what is made once
    const auto samples = soak.churn(200, wrong);
    EXPECT_EQ(wrong, 0u);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_LE(samples.back().handles - samples.front().handles, kHandleNoise);
    EXPECT_LE(samples.back().threads - samples.front().threads, kThreadNoise);
}

}  // namespace
