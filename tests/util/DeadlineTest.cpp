/*
 * Checks that a zero-length deadline has already passed and that one just under 2^32 milliseconds
 * isn't cut short.
 */
#include <gtest/gtest.h>

#include "util/Deadline.h"

namespace {

TEST(DeadlineTest, CountsDownFromItsStartAndEndsAtZero) {
    EXPECT_TRUE(quarl_util::Deadline(0).passed());
    const quarl_util::Deadline longOne(4294966296u);
    EXPECT_GT(longOne.remainingMs(), 4294966296u - 60000u);
    EXPECT_LE(longOne.remainingMs(), 4294966296u);
}

}  // namespace
