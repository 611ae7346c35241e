#include "util/SystemErrorText.h"

#include <windows.h>

#include <gtest/gtest.h>

namespace {

// A user sees the system's words, the number and what to do; never a bare
// number. (Wine's message tables are English, as Windows' are by default.)
TEST(SystemErrorTextTest, WordsNumberAndWhatToDo) {
    const std::wstring missing = quarl_util::systemErrorText(ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing.rfind(L"(error 2): check the file's name and folder"),
              missing.size() - std::wstring(L"(error 2): check the file's name and folder").size())
        << std::string(missing.begin(), missing.end());
    EXPECT_GT(missing.find(L" (error 2)"), 0u);  // the system's text comes first
    const std::wstring service = quarl_util::systemErrorText(ERROR_SERVICE_DOES_NOT_EXIST);
    EXPECT_NE(service.find(L"(error 1060): the service is not installed"), std::wstring::npos);
    // A code the system has no text for still reads as words.
    EXPECT_EQ(quarl_util::systemErrorText(0x2000DEADu), L"system error (error 536927917)");
}

}  // namespace
