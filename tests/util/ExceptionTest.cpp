/*
 * Checks that an IllegalArgumentException caught as Exception keeps its wide message, while what()
 * shows a non-ASCII character as a question mark.
 */
#include "util/Exception.h"

#include <gtest/gtest.h>

using quarl_util::Exception;
using quarl_util::IllegalArgumentException;

TEST(ExceptionTest, CarriesWideMessageAndNarrowWhat) {
    try {
        throw IllegalArgumentException(L"negative capacity \u00e9");
    } catch (const Exception& e) {
        EXPECT_EQ(e.getMessage(), L"negative capacity \u00e9");
        EXPECT_STREQ(e.what(), "negative capacity ?");
    }
}
