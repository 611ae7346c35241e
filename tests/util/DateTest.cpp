#include "util/Date.h"

#include <gtest/gtest.h>

using quarl_util::Date;

TEST(DateTest, NowIsCloseToTheClockAndCopiesCompareEqual) {
    const int64_t before = Date::nowMilliseconds();
    Date now;
    const int64_t after = Date::nowMilliseconds();
    EXPECT_LE(before, now.getTime());
    EXPECT_LE(now.getTime(), after);
    // 2020-01-01 as a sanity floor: the count is milliseconds, not seconds.
    EXPECT_GT(now.getTime(), 1577836800000LL);
    Date copy(now);
    EXPECT_EQ(copy, now);
    EXPECT_EQ(Date(0).getTime(), 0);
    EXPECT_NE(Date(0), Date(1));
}
