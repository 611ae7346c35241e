#include "logging/DLPLogger.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logging/DebugLogger.h"
#include "logging/LogPrintf.h"
#include "tests/support/DebugCapture.h"
#include "util/DebugOutput.h"

namespace {

using quarl_test::DebugCapture;

using Logging::DLPLogger;
using Logging::logPrintf;

// What a RecordingLogger saw; outlives the logger so that a test can see
// that the router deleted it.
struct Recording {
    std::vector<std::wstring> messages;
    std::vector<std::wstring> sources;
    std::vector<int> lines;
    bool deleted = false;
};

class RecordingLogger : public quarl_util::Logger {
  public:
    RecordingLogger(Recording* recording, int threshold)
        : recording_(recording), threshold_(threshold) {}
    ~RecordingLogger() override { recording_->deleted = true; }

    bool isLoggable(int level) const override { return level >= threshold_; }
    void log(int level, const wchar_t* message, const quarl_util::Exception& e,
             const wchar_t* sourceFile, int line) override {
        log(level, (std::wstring(message) + L" [" + e.getMessage() + L"]").c_str(), sourceFile,
            line);
    }
    void log(int, const wchar_t* message, const wchar_t* sourceFile, int line) override {
        recording_->messages.push_back(message);
        recording_->sources.push_back(sourceFile);
        recording_->lines.push_back(line);
    }

  private:
    Recording* recording_;
    int threshold_;
};

std::unique_ptr<quarl_util::Logger> recorder(Recording* recording, int threshold = 0) {
    return std::make_unique<RecordingLogger>(recording, threshold);
}

// The fallback logger's line, after the date field, for this thread.
std::wstring fallbackTail(const wchar_t* level, const wchar_t* message, const wchar_t* source) {
    wchar_t thread[32];
    _snwprintf(thread, 32, L"%5lu", GetCurrentThreadId());
    return std::wstring(thread) + L"  " + level + L"  DefaultDLPLogger    " + message + L"    " +
           source + L"\n";
}

// "MM/DD/YYYY hh:mm:ss  " at the start of a line.
bool startsWithLocalTime(const std::wstring& line) {
    const std::wstring shape = L"00/00/0000 00:00:00  ";
    if (line.size() < shape.size()) {
        return false;
    }
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = line[i] >= L'0' && line[i] <= L'9';
        if (shape[i] == L'0' ? !digit : line[i] != shape[i]) {
            return false;
        }
    }
    return true;
}

TEST(DLPLoggerTest, FallbackWritesInfoLinesAndSuppressesFine) {
    DebugCapture capture;
    DLPLogger router;
    EXPECT_EQ(logPrintf(router, 2, L"src/a.cpp", 12, L"CSTATUS : 0x%x", 0x20030005), 0);
    EXPECT_TRUE(capture.lines().empty());

    EXPECT_EQ(logPrintf(router, 3, L"src/a.cpp", 12, L"value %d", 5), 0);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(startsWithLocalTime(lines[0])) << "line: " << testing::PrintToString(lines[0]);
    EXPECT_EQ(lines[0].substr(21), fallbackTail(L"INFO   ", L"value 5", L"src/a.cpp(12)"));
}

TEST(DLPLoggerTest, DebugLoggerExceptionFormPutsTheTextInBrackets) {
    DebugCapture capture;
    quarl_util::DebugLogger logger(L"DefaultDLPLogger", 3);
    logger.log(6, L"Message : failed", quarl_util::Exception(L"boom"), L"b.cpp", 0);
    logger.log(2, L"filtered", quarl_util::Exception(L"boom"), L"b.cpp", 0);
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(21), fallbackTail(L"SEVERE ", L"Message : failed [boom]", L"b.cpp"));
}

TEST(DLPLoggerTest, NullArgumentsAreRejectedAndNothingIsLogged) {
    Recording recording;
    DLPLogger router;
    EXPECT_EQ(router.attachLogger(nullptr), DLPLogger::kInvalidArgument);
    EXPECT_EQ(router.attachCountForTesting(), 0);
    ASSERT_EQ(router.attachLogger(recorder(&recording)), DLPLogger::kOk);
    EXPECT_EQ(logPrintf(router, 3, nullptr, 1, L"x"), DLPLogger::kInvalidArgument);
    EXPECT_EQ(logPrintf(router, 3, L"a.cpp", 1, nullptr), DLPLogger::kInvalidArgument);
    EXPECT_TRUE(recording.messages.empty());
}

TEST(DLPLoggerTest, FirstAttachmentStaysActiveAndLaterOnesAreDiscarded) {
    DebugCapture capture;
    Recording first;
    Recording second;
    DLPLogger router;
    ASSERT_EQ(router.attachLogger(recorder(&first)), DLPLogger::kOk);
    ASSERT_EQ(router.attachLogger(recorder(&second)), DLPLogger::kOk);
    EXPECT_EQ(router.attachCountForTesting(), 2);
    EXPECT_TRUE(second.deleted) << "the second logger is deleted on arrival";
    EXPECT_FALSE(first.deleted);

    logPrintf(router, 0, L"a.cpp", 1, L"to the first");
    EXPECT_EQ(first.messages, std::vector<std::wstring>{L"to the first"});

    router.detachLogger();
    EXPECT_EQ(router.attachCountForTesting(), 1);
    EXPECT_FALSE(first.deleted) << "one attachment is still held";
    router.detachLogger();
    EXPECT_EQ(router.attachCountForTesting(), 0);
    EXPECT_TRUE(first.deleted);

    // The fallback is back: threshold 3, to the debugger output.
    logPrintf(router, 2, L"a.cpp", 1, L"fine");
    logPrintf(router, 3, L"a.cpp", 1, L"info");
    ASSERT_EQ(capture.lines().size(), 1u);

    router.detachLogger();
    EXPECT_EQ(router.attachCountForTesting(), 0) << "the count never goes below 0";
    logPrintf(router, 3, L"a.cpp", 1, L"info");
    EXPECT_EQ(capture.lines().size(), 2u) << "a fresh fallback logger is active";
    EXPECT_EQ(first.messages.size(), 1u);
}

TEST(DLPLoggerTest, FilteredStatementIsNeverFormatted) {
    Recording recording;
    DLPLogger router;
    ASSERT_EQ(router.attachLogger(recorder(&recording, 3)), DLPLogger::kOk);
    // %n stores the count of characters written so far: formatting is
    // observable in `count`.
    int count = -1;
    logPrintf(router, 2, L"a.cpp", 1, L"abc%n", &count);
    EXPECT_EQ(count, -1) << "a filtered statement was formatted";
    EXPECT_TRUE(recording.messages.empty());

    logPrintf(router, 3, L"a.cpp", 1, L"abc%n", &count);
    EXPECT_EQ(count, 3) << "the control: a written statement is formatted";
    EXPECT_EQ(recording.messages, std::vector<std::wstring>{L"abc"});
}

TEST(DLPLoggerTest, FormatUsesTheRuntimeLibrarysWideConventions) {
    Recording recording;
    DLPLogger router;
    ASSERT_EQ(router.attachLogger(recorder(&recording)), DLPLogger::kOk);
    const wchar_t* wide = L"w\u00e9\u4e2d";  // not representable in a narrow string
    logPrintf(router, 3, L"a.cpp", 7, L"%s|%d|%x|%X|%S", wide, -5, 0xBEEF, 0xBEEF, "narrow");
    ASSERT_EQ(recording.messages.size(), 1u);
    EXPECT_EQ(recording.messages[0], std::wstring(wide) + L"|-5|beef|BEEF|narrow");
    EXPECT_EQ(recording.sources[0], L"a.cpp");
    EXPECT_EQ(recording.lines[0], 7);
}

TEST(DLPLoggerTest, LongMessagesAreCutToTheBufferSize) {
    struct Case {
        size_t length;
        size_t arrives;
    };
    const Case cases[] = {{20000, 10238}, {10239, 10238}, {10238, 10238}, {10237, 10237}};
    for (const Case& c : cases) {
        Recording recording;
        DLPLogger router;
        ASSERT_EQ(router.attachLogger(recorder(&recording)), DLPLogger::kOk);
        std::wstring text;
        for (size_t i = 0; i < c.length; ++i) {
            text.push_back(static_cast<wchar_t>(L'a' + i % 26));
        }
        EXPECT_EQ(logPrintf(router, 3, L"a.cpp", 1, L"%s", text.c_str()), DLPLogger::kOk);
        ASSERT_EQ(recording.messages.size(), 1u);
        EXPECT_EQ(recording.messages[0], text.substr(0, c.arrives)) << c.length << " characters";
    }
}

TEST(DLPLoggerTest, ProcessRouterStartsWithTheFallbackLogger) {
    DLPLogger& router = DLPLogger::instance();
    EXPECT_EQ(&router, &DLPLogger::instance());
    EXPECT_EQ(router.attachCountForTesting(), 0);
    EXPECT_TRUE(router.isLoggable(3));
    EXPECT_FALSE(router.isLoggable(2));
}

}  // namespace
