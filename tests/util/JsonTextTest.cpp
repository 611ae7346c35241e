/*
 * Checks that arbitrary bytes become a JSON string literal: valid UTF-8 beyond ASCII stays as it
 * is, and bytes that don't form it are escaped one by one by their value.
 */
#include "util/JsonText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using quarl_util::JsonText;

TEST(JsonTextTest, QuotesEveryByteAsValidJson) {
    EXPECT_EQ(JsonText::quote("plain"), "\"plain\"");
    EXPECT_EQ(JsonText::quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(JsonText::quote("\r\n\t\x01\x7f"), "\"\\r\\n\\t\\u0001\\u007f\"");
    // The explicit length keeps the zero byte, which would otherwise end the C string and leave it
    // empty.
    EXPECT_EQ(JsonText::quote(std::string("\0", 1)), "\"\\u0000\"");
    EXPECT_EQ(JsonText::quote("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"),
              "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"");
    // Not UTF-8: a lone continuation byte, a cut sequence, an overlong form,
    // a surrogate, a byte never used.
    EXPECT_EQ(JsonText::quote("\x80"), "\"\\u0080\"");
    EXPECT_EQ(JsonText::quote("\xc3"), "\"\\u00c3\"");
    EXPECT_EQ(JsonText::quote("\xc0\xaf"), "\"\\u00c0\\u00af\"");
    EXPECT_EQ(JsonText::quote("\xed\xa0\x80"), "\"\\u00ed\\u00a0\\u0080\"");
    EXPECT_EQ(JsonText::quote("\xff"), "\"\\u00ff\"");
}

TEST(JsonTextTest, AppendsTheSameLiteralAfterWhatIsThere) {
    std::string out = "{\"k\":";
    // The length counts five bytes up to c, the newline, 0x01, two for U+00E9 and the stray 0xFF,
    // 10 in all.
    JsonText::append(out, std::string("a\"b\\c\n\x01\xC3\xA9\xFF", 10));
    EXPECT_EQ(out, "{\"k\":\"a\\\"b\\\\c\\n\\u0001\xC3\xA9\\u00ff\"");
}

}  // namespace
