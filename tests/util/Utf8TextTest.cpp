#include "util/Utf8Text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using quarl_util::Utf8Text;

TEST(Utf8TextTest, ToWideUndoesFromWideAndReplacesWhatIsNotUtf8) {
    const std::wstring text = L"a\u00e9\u20ac";
    EXPECT_EQ(Utf8Text::toWide(Utf8Text::fromWide(text)), text);
    const std::wstring astral = Utf8Text::toWide("\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf8Text::fromWide(astral), "\xF0\x9F\x98\x80");
    struct Case {
        const char* bytes;
        std::wstring text;
    };
    const std::vector<Case> cases = {
        {"x\xFFy", L"x\uFFFDy"},                            // no lead byte
        {"\xC0\xAF", L"\uFFFD\uFFFD"},                      // over-long
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},            // a surrogate
        {"\xE2\x82", L"\uFFFD\uFFFD"},                      // cut short
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // past U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8Text::toWide(c.bytes), c.text) << c.bytes;
    }
}

TEST(Utf8TextTest, AppendsEachCodePointInItsShortestForm) {
    const std::pair<uint32_t, std::string> cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [code, bytes] : cases) {
        std::string out = "x";
        Utf8Text::append(out, code);
        EXPECT_EQ(out, "x" + bytes) << code;
    }
    // A lone surrogate in wide text is replaced, not passed on.
    std::wstring lone(1, static_cast<wchar_t>(0xD800));
    EXPECT_EQ(Utf8Text::fromWide(lone + L"a"),
              "\xEF\xBF\xBD"
              "a");
}

}  // namespace
