/*
 * Checks that debugOutput hands each text whole to an installed hook, that putting the earlier
 * hook back ends the capture, and that outside Windows the text reaches standard error.
 * setDebugOutputHookForTesting returns the hook it replaces. The tests keep that value and put it
 * back, because their own lambdas refer to vectors that end with the test.
 */
#include "util/DebugOutput.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using quarl_util::debugOutput;
using quarl_util::DebugOutputHook;
using quarl_util::setDebugOutputHookForTesting;

TEST(DebugOutputTest, HookCapturesWholeTextsFromManyThreads) {
    constexpr int kThreads = 4;
    constexpr int kTextsPerThread = 200;
    std::vector<std::wstring> captured;  // guarded by debugOutput's own serialisation
    const DebugOutputHook before =
        setDebugOutputHookForTesting([&](const std::wstring& text) { captured.push_back(text); });
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kTextsPerThread; ++i) {
                    debugOutput(L"Error reading IPC message [" + std::to_wstring(t) + L"." +
                                std::to_wstring(i) + L"]\n");
                }
            });
        }
        // All threads must have finished before the hook is replaced and captured is read, since
        // the test itself takes no lock.
        for (auto& thread : threads) {
            thread.join();
        }
    }
    // Restoring returns the lambda installed above, which shows that it was still in place.
    const DebugOutputHook mine = setDebugOutputHookForTesting(before);
    EXPECT_TRUE(static_cast<bool>(mine));

    ASSERT_EQ(captured.size(), static_cast<size_t>(kThreads * kTextsPerThread));
    // next[t] is the number expected next from thread t. Threads may interleave, so [0.0] may be
    // followed by [1.0] or [0.1], but [0.2] before [0.1] fails.
    std::vector<int> next(kThreads, 0);  // each thread's texts arrive whole and in its order
    for (const std::wstring& text : captured) {
        const size_t open = text.find(L'[');
        const size_t dot = text.find(L'.');
        ASSERT_NE(open, std::wstring::npos);
        ASSERT_NE(dot, std::wstring::npos);
        const int t = std::stoi(text.substr(open + 1, dot - open - 1));
        const int i = std::stoi(text.substr(dot + 1));
        // These two stop the test instead of letting it go on, because t is an index into next
        // below.
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(i, next[t]++);
        EXPECT_EQ(text, L"Error reading IPC message [" + std::to_wstring(t) + L"." +
                            std::to_wstring(i) + L"]\n");
    }
}

TEST(DebugOutputTest, RestoringTheHookStopsTheCapture) {
    std::vector<std::wstring> captured;
    const DebugOutputHook before =
        setDebugOutputHookForTesting([&](const std::wstring& text) { captured.push_back(text); });
    debugOutput(L"seen");
    setDebugOutputHookForTesting(before);
    debugOutput(L"not seen\n");  // goes to the debugger again
    EXPECT_EQ(captured, std::vector<std::wstring>{L"seen"});
}

#ifndef _WIN32
TEST(DebugOutputTest, NativeBuildWritesToStandardError) {
    testing::internal::CaptureStderr();
    // U+00E9 lies outside ASCII and comes out as one question mark.
    debugOutput(L"Error unmarshalling IPC message \u00e9\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error unmarshalling IPC message ?\n");
}
#endif
