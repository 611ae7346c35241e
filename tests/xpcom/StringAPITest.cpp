// The string container functions of the runtime, and nsCString over them.

#include <gtest/gtest.h>

#include <string>

#include "xpcom/nsCString.h"

namespace {

std::string contentOf(const nsACString& string) {
    const char* data = nullptr;
    bool terminated = false;
    const uint32_t length = NS_CStringGetData(string, &data, &terminated);
    EXPECT_NE(data, nullptr);
    EXPECT_TRUE(terminated);
    EXPECT_EQ(data[length], '\0');
    return std::string(data, length);
}

class StringContainerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(NS_CStringContainerInit(container_), NS_OK); }
    void TearDown() override { NS_CStringContainerFinish(container_); }
    nsCStringContainer container_;
};

TEST_F(StringContainerTest, StartsEmptyWithReadableData) {
    EXPECT_EQ(contentOf(container_), "");
}

struct SetCase {
    const char* name;
    std::string data;
    uint32_t length;
    std::string expected;
};

class StringSetDataTest : public StringContainerTest,
                          public ::testing::WithParamInterface<SetCase> {};

TEST_P(StringSetDataTest, CopiesTheGivenBytes) {
    const SetCase& c = GetParam();
    ASSERT_EQ(NS_CStringSetData(container_, c.data.data(), c.length), NS_OK);
    EXPECT_EQ(contentOf(container_), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringSetDataTest,
    ::testing::Values(SetCase{"counted", "POST", 4, "POST"}, SetCase{"prefix", "POST", 2, "PO"},
                      SetCase{"toNul", "GET", NS_CSTRING_LENGTH_TO_NUL, "GET"},
                      SetCase{"embeddedNul", std::string("a\0b", 3), 3, std::string("a\0b", 3)},
                      SetCase{"empty", "x", 0, ""},
                      SetCase{"highBytes", "\xc3\xa9\xff", 3, "\xc3\xa9\xff"}),
    [](const ::testing::TestParamInfo<SetCase>& info) { return info.param.name; });

TEST_F(StringContainerTest, SetDataFromItsOwnBytesIsSafe) {
    ASSERT_EQ(NS_CStringSetData(container_, "https://example.test/path", NS_CSTRING_LENGTH_TO_NUL),
              NS_OK);
    const char* data = nullptr;
    NS_CStringGetData(container_, &data, nullptr);
    ASSERT_EQ(NS_CStringSetData(container_, data + 8, 12), NS_OK);
    EXPECT_EQ(contentOf(container_), "example.test");
}

TEST_F(StringContainerTest, NullDataWithALengthIsRefusedAndChangesNothing) {
    ASSERT_EQ(NS_CStringSetData(container_, "keep", 4), NS_OK);
    EXPECT_EQ(NS_CStringSetData(container_, nullptr, 3), NS_ERROR_NULL_POINTER);
    EXPECT_EQ(contentOf(container_), "keep");
    EXPECT_EQ(NS_CStringSetData(container_, nullptr, NS_CSTRING_LENGTH_TO_NUL), NS_OK);
    EXPECT_EQ(contentOf(container_), "");
}

TEST_F(StringContainerTest, FinishEmptiesAndInitAgainWorks) {
    ASSERT_EQ(NS_CStringSetData(container_, "value", 5), NS_OK);
    NS_CStringContainerFinish(container_);
    EXPECT_EQ(contentOf(container_), "");
    ASSERT_EQ(NS_CStringContainerInit(container_), NS_OK);
    ASSERT_EQ(NS_CStringSetData(container_, "again", 5), NS_OK);
    EXPECT_EQ(contentOf(container_), "again");
}

TEST(CStringTest, OwnsACopyAndReadsAnyString) {
    nsCString text("Content-Type");
    nsCString copy(text);
    ASSERT_EQ(text.assign("changed"), NS_OK);
    EXPECT_EQ(copy.str(), "Content-Type");
    EXPECT_EQ(text.view(), "changed");
    EXPECT_EQ(text.length(), 7u);
    copy = text;
    EXPECT_EQ(std::string(copy.get()), "changed");
    const nsACString& abstract = copy;
    EXPECT_EQ(nsCString::view(abstract), "changed");
    const std::string big(100000, 'x');
    ASSERT_EQ(text.assign(big), NS_OK);
    EXPECT_EQ(text.str(), big);
}

}  // namespace
