#include "logging/DebugLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using quarl_util::DebugLine;

const DebugLine::LocalTime kTime{2024, 3, 7, 9, 5, 2};

TEST(DebugLineTest, WritesEveryFieldInOrder) {
    EXPECT_EQ(DebugLine::format(kTime, 42, 3, L"Short", L"hello world", L"src/a.cpp", 17),
              L"03/07/2024 09:05:02     42  INFO     Short              hello world    "
              L"src/a.cpp(17)\n");
}

TEST(DebugLineTest, FieldEdgeCases) {
    struct Case {
        const char* name;
        std::optional<DebugLine::LocalTime> time;
        uint32_t thread;
        int level;
        std::wstring logger;
        const wchar_t* source;
        int line;
        std::wstring expected;
    };
    const std::vector<Case> cases = {
        {"level above the table", kTime, 1, 7, L"N", L"f", 1,
         L"03/07/2024 09:05:02      1  UNKNOWN  N                  m    f(1)\n"},
        {"negative level", kTime, 1, -1, L"N", L"f", 1,
         L"03/07/2024 09:05:02      1  UNKNOWN  N                  m    f(1)\n"},
        {"16-character name written whole", kTime, 1, 6, L"DefaultDLPLogger", L"f", 1,
         L"03/07/2024 09:05:02      1  SEVERE   DefaultDLPLogger    m    f(1)\n"},
        {"15-character name fills the field", kTime, 1, 0, L"FirefoxExtensio", L"f", 1,
         L"03/07/2024 09:05:02      1  FINEST   FirefoxExtensio    m    f(1)\n"},
        {"line 0 has no parentheses", kTime, 1, 5, L"N", L"file.cpp", 0,
         L"03/07/2024 09:05:02      1  WARNING  N                  m    file.cpp\n"},
        {"no source file", kTime, 1, 2, L"N", nullptr, 12,
         L"03/07/2024 09:05:02      1  FINE     N                  m\n"},
        {"6-digit thread ID written whole", kTime, 123456, 4, L"N", L"f", 1,
         L"03/07/2024 09:05:02  123456  ADMIN    N                  m    f(1)\n"},
        {"no local time: the line starts with the thread", std::nullopt, 77, 1, L"N", L"f", 1,
         L"   77  FINER    N                  m    f(1)\n"},
        {"year and hour keep their digits", DebugLine::LocalTime{987, 12, 31, 23, 59, 60}, 1, 3,
         L"N", L"f", 1, L"12/31/0987 23:59:60      1  INFO     N                  m    f(1)\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DebugLine::format(c.time, c.thread, c.level, c.logger, L"m", c.source, c.line),
                  c.expected)
            << c.name;
    }
}

TEST(DebugLineTest, MessageIsWrittenUnchanged) {
    EXPECT_EQ(DebugLine::format(std::nullopt, 1, 3, L"N", L"100% %s {} \t", nullptr, 0),
              L"    1  INFO     N                  100% %s {} \t\n");
    EXPECT_EQ(DebugLine::format(std::nullopt, 1, 3, L"N", nullptr, nullptr, 0),
              L"    1  INFO     N                  \n");
}

}  // namespace
