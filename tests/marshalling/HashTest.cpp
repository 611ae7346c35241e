#include "marshalling/Hash.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace {

using quarl_communication_dataflow::hashCombine;
using quarl_communication_dataflow::hashString;
using quarl_communication_dataflow::hashValue;

// Every expected value below was worked out by hand from the rule
// h ^= v + 0x9E3779B9 + (h << 6) + (h >> 2) in unsigned 32-bit arithmetic,
// e.g. h = 1, v = 0: 1 ^ (0x9E3779B9 + 0x40 + 0) = 0x9E3779F8. They are the
// same on every build.
TEST(HashTest, CombineFollowsTheRuleIn32BitArithmetic) {
    struct Case {
        uint32_t h;
        uint32_t v;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 0, 0x9E3779B9u},
        {0, 1, 0x9E3779BAu},
        {1, 0, 0x9E3779F8u},
        {0x12345678u, 0x9ABCDEF0u, 0xD8A35A3Fu},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0x21C88688u},  // every sum wraps
    };
    for (const Case& c : cases) {
        uint32_t h = c.h;
        hashCombine(h, c.v);
        EXPECT_EQ(h, c.expected) << std::hex << c.h << ", " << c.v;
    }
}

TEST(HashTest, StringFoldsEachCodeUnitIntoZero) {
    EXPECT_EQ(hashString(L""), 0u);
    EXPECT_EQ(hashString(L"A"), 0x9E3779FAu);
    EXPECT_EQ(hashString(L"AB"), 0xCD94AF03u);
    EXPECT_EQ(hashString(L"42"), 0xCD94AA4Bu);
    EXPECT_EQ(hashString(L"\u00E9\u20AC"), 0xCD935B2Fu);  // code units above 0x7F
}

TEST(HashTest, SixtyFourBitValueFoldsItsHalves) {
    EXPECT_EQ(hashValue(0), 0u);
    EXPECT_EQ(hashValue(-1), 0u);
    EXPECT_EQ(hashValue(-2), 1u);
    EXPECT_EQ(hashValue(0x0000000100000002LL), 3u);
    EXPECT_EQ(hashValue(0x0102030405LL), 0x02030404u);
}

}  // namespace
