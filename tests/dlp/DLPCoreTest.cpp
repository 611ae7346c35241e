#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dlp/ContentMask.h"
#include "dlp/DLPException.h"
#include "dlp/HexCodec.h"
#include "dlp/UserIdentity.h"

namespace {

using quarl_dlp::ContentMask;
using quarl_dlp::hexDecode;
using quarl_dlp::hexDigitValue;
using quarl_dlp::hexEncode;
using quarl_dlp::UserIdentity;

using Bytes = std::vector<uint8_t>;

TEST(HexCodecTest, EncodesUpperCaseHighHalfFirst) {
    EXPECT_EQ(hexEncode(Bytes{}), L"");
    EXPECT_EQ(hexEncode(Bytes{0x00, 0x0F, 0xA1, 0xFF, 0x5C}), L"000FA1FF5C");
}

TEST(HexCodecTest, DecodesEitherCaseAndRejectsMalformedText) {
    struct Case {
        const wchar_t* text;
        std::optional<Bytes> bytes;
    };
    const Case cases[] = {
        {L"0a1B2c", Bytes{0x0A, 0x1B, 0x2C}},
        {L"FF00", Bytes{0xFF, 0x00}},
        {L"abcdef", Bytes{0xAB, 0xCD, 0xEF}},
        {L"", std::nullopt},              // empty
        {L"ABC", std::nullopt},           // odd length
        {L"0g", std::nullopt},            // not a digit
        {L"0 ", std::nullopt},            // blank
        {L"\x0661\x0662", std::nullopt},  // digits of another script
        {L"\xFF21\xFF22", std::nullopt},  // full-width A and B
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hexDecode(c.text), c.bytes)
            << "text " << testing::PrintToString(std::wstring(c.text));
    }
}

TEST(HexCodecTest, DecodesNarrowTextWithBlanksAsAskedAndSaysWhereItIsWrong) {
    using quarl_dlp::HexBlanks;
    struct Case {
        const char* text;
        HexBlanks blanks;
        std::optional<Bytes> bytes;
        size_t offset;  // of the fault, when refused
        const char* reason;
    };
    const Case cases[] = {
        {"", HexBlanks::kRejected, Bytes{}, 0, ""},
        {"01 41\tff\r\nFF", HexBlanks::kIgnored, Bytes{0x01, 0x41, 0xFF, 0xFF}, 0, ""},
        {"01 41", HexBlanks::kRejected, std::nullopt, 2, "byte 0x20 is not a hexadecimal digit"},
        {"0 1", HexBlanks::kIgnored, std::nullopt, 1, "a blank splits the two digits of a byte"},
        {"01x", HexBlanks::kIgnored, std::nullopt, 2, "'x' is not a hexadecimal digit"},
        {"0\x80", HexBlanks::kIgnored, std::nullopt, 1, "byte 0x80 is not a hexadecimal digit"},
        {"01 2", HexBlanks::kIgnored, std::nullopt, 3,
         "odd number of hexadecimal digits: this one has no partner"},
    };
    for (const Case& c : cases) {
        quarl_dlp::HexError error;
        EXPECT_EQ(hexDecode(std::string_view(c.text), c.blanks, &error), c.bytes) << c.text;
        if (!c.bytes) {
            EXPECT_EQ(error.offset, c.offset) << c.text;
            EXPECT_EQ(error.reason, c.reason) << c.text;
        }
    }
    EXPECT_EQ(hexDecode(std::string_view("zz"), HexBlanks::kIgnored, nullptr), std::nullopt);
}

TEST(HexCodecTest, DigitValueTakesOnlyAsciiHexDigits) {
    struct Case {
        wchar_t c;
        int value;
    };
    const Case cases[] = {
        {L'0', 0},  {L'9', 9},  {L'a', 10}, {L'f', 15},      {L'A', 10},
        {L'F', 15}, {L'g', -1}, {L'G', -1}, {L'/', -1},      {L':', -1},
        {L'@', -1}, {L'`', -1}, {L' ', -1}, {L'\x0661', -1}, {L'\xFF21', -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hexDigitValue(c.c), c.value) << "character " << static_cast<int>(c.c);
    }
    // Narrow characters outside ASCII are never digits, whatever their sign.
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        EXPECT_EQ(hexDigitValue(static_cast<char>(byte)), -1) << "byte " << byte;
    }
}

TEST(HexCodecTest, DecodeInvertsEncode) {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<uint8_t>(i);
    }
    EXPECT_EQ(hexDecode(hexEncode(all)), all);
}

// The rule, one byte at a time: offset p is XOR-ed with key[p mod L].
Bytes maskByRule(Bytes data, const Bytes& key, uint64_t position) {
    for (size_t n = 0; n < data.size(); ++n) {
        data[n] ^= key[(position + n) % key.size()];
    }
    return data;
}

TEST(ContentMaskTest, MatchesTheByteRuleForEveryKeyLengthPositionAndCount) {
    Bytes data(200);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    const uint64_t positions[] = {0, 1, 5, 7, 31, 32, 33, 1000003, (uint64_t{1} << 33) + 5};
    for (size_t keyLength = 1; keyLength <= 41; ++keyLength) {
        Bytes key(keyLength);
        for (size_t i = 0; i < keyLength; ++i) {
            key[i] = static_cast<uint8_t>(0xA5 ^ (i * 29 + keyLength));
        }
        const ContentMask mask(key.data(), key.size());
        for (uint64_t position : positions) {
            for (size_t count : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{31},
                                 size_t{32}, size_t{33}, size_t{71}, size_t{200}}) {
                Bytes part(data.begin(), data.begin() + count);
                const Bytes expected = maskByRule(part, key, position);
                Bytes inPlace = part;
                mask.apply(inPlace.data(), inPlace.size(), position);
                Bytes copied(count);
                mask.applyTo(part.data(), copied.data(), count, position);
                ASSERT_EQ(inPlace, expected)
                    << "key " << keyLength << " at " << position << " count " << count;
                ASSERT_EQ(copied, expected)
                    << "key " << keyLength << " at " << position << " count " << count;
            }
        }
    }
}

// The register loop against the byte rule: every key length up to 40 (the
// periods 1 to 12 and keys longer than that), every start position within
// one key length and a vector of the start, counts on both sides of the
// vector and group edges, and buffers at every kind of misalignment,
// copying and in place.
TEST(ContentMaskTest, RegisterLoopMatchesTheByteRuleAtEveryOffsetAlignmentAndCount) {
    constexpr size_t kMaxCount = 1000;
    constexpr size_t kSlack = 64;  // room to misalign either buffer
    Bytes data(kMaxCount);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 151 + 3);
    }
    // Counts around 16 bytes, the 32-byte word block, and the groups of the
    // register loop (64 bytes for the shortest periods, 16 P bytes up to 192).
    const size_t counts[] = {0,   1,   15,  16,  17,  31,  33,  63,  64,  65,  79,  80,
                             95,  96,  111, 112, 127, 128, 129, 143, 175, 176, 191, 192,
                             193, 207, 208, 209, 255, 256, 257, 383, 384, 385, 511, 1000};
    struct Alignment {
        size_t in;
        size_t out;
    };
    // Offsets from a 64-byte boundary: the same, different, both odd.
    const Alignment alignments[] = {{0, 0}, {1, 1}, {15, 15}, {0, 9}, {7, 0}, {3, 13}};
    std::vector<uint8_t> inStorage(kMaxCount + kSlack * 2);
    std::vector<uint8_t> outStorage(kMaxCount + kSlack * 2);
    const auto aligned = [](std::vector<uint8_t>& storage, size_t offset) {
        const uintptr_t address = reinterpret_cast<uintptr_t>(storage.data());
        return storage.data() + (kSlack - address % kSlack) % kSlack + offset;
    };
    for (size_t keyLength = 1; keyLength <= 40; ++keyLength) {
        Bytes key(keyLength);
        for (size_t i = 0; i < keyLength; ++i) {
            key[i] = static_cast<uint8_t>(0x3C ^ (i * 83 + keyLength * 7));
        }
        const ContentMask mask(key.data(), key.size());
        for (uint64_t position = 0; position <= keyLength + 17; ++position) {
            for (const Alignment& alignment : alignments) {
                uint8_t* in = aligned(inStorage, alignment.in);
                uint8_t* out = aligned(outStorage, alignment.out);
                for (size_t count : counts) {
                    const Bytes part(data.begin(), data.begin() + count);
                    const Bytes expected = maskByRule(part, key, position);
                    std::copy(part.begin(), part.end(), in);
                    std::fill(out, out + count + 1, 0xEE);
                    mask.applyTo(in, out, count, position);
                    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out))
                        << "copy: key " << keyLength << " at " << position << " count " << count
                        << " alignment " << alignment.in << "/" << alignment.out;
                    ASSERT_EQ(out[count], 0xEE) << "wrote past the end: key " << keyLength << " at "
                                                << position << " count " << count;
                    ASSERT_TRUE(std::equal(part.begin(), part.end(), in))
                        << "the copy changed its source";
                    mask.apply(in, count, position);
                    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), in))
                        << "in place: key " << keyLength << " at " << position << " count " << count
                        << " alignment " << alignment.in;
                }
            }
        }
    }
}

TEST(ContentMaskTest, KeysWhoseMaskRepeatsWithinTwelveVectorsTakeTheRegisterLoop) {
    struct Case {
        size_t keyLength;
        size_t period;  // 16-byte vectors after which the mask repeats; 0: word loop
    };
    const Case cases[] = {{1, 1},   {2, 1},   {3, 3},  {8, 1},  {11, 11},  {12, 3},
                          {13, 0},  {16, 1},  {24, 3}, {32, 2}, {40, 5},   {44, 11},
                          {48, 3},  {52, 0},  {64, 4}, {96, 6}, {176, 11}, {192, 12},
                          {208, 0}, {256, 0}, {17, 0}, {100, 0}};
    for (const Case& c : cases) {
        const ContentMask mask(Bytes(c.keyLength, 0x5A));
        EXPECT_EQ(mask.registerPeriod(), c.period) << "key " << c.keyLength;
    }
    EXPECT_EQ(ContentMask().registerPeriod(), 0u);
}

TEST(ContentMaskTest, ThreeByteKeyAtPositionsZeroAndFive) {
    const Bytes key{0x10, 0x20, 0x30};
    const ContentMask mask(key);
    Bytes at0{0x01, 0x02, 0x03, 0x04};
    mask.apply(at0.data(), at0.size(), 0);
    EXPECT_EQ(at0, (Bytes{0x11, 0x22, 0x33, 0x14}));
    Bytes at5{0x01, 0x02};
    mask.apply(at5.data(), at5.size(), 5);  // 5 mod 3 = 2: starts with key byte 2
    EXPECT_EQ(at5, (Bytes{0x31, 0x12}));
}

TEST(ContentMaskTest, MaskingTwiceGivesTheDataBackAndNoKeyLeavesItAlone) {
    const Bytes key{0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    const ContentMask mask(key);
    Bytes data(1000, 0x77);
    mask.apply(data.data(), data.size(), 3);
    EXPECT_NE(data, Bytes(1000, 0x77));
    mask.apply(data.data(), data.size(), 3);
    EXPECT_EQ(data, Bytes(1000, 0x77));

    const ContentMask none(nullptr, 0);
    EXPECT_FALSE(none.hasKey());
    Bytes plain{1, 2, 3};
    none.apply(plain.data(), plain.size(), 9);
    EXPECT_EQ(plain, (Bytes{1, 2, 3}));
    Bytes out(3);
    none.applyTo(plain.data(), out.data(), 3, 0);
    EXPECT_EQ(out, plain);
}

TEST(ContentMaskTest, KeepsAPrivateCopyOfTheKey) {
    Bytes key{0x01, 0x02};
    const ContentMask mask(key.data(), key.size());
    key[0] = 0xFF;
    Bytes data{0x00, 0x00};
    mask.apply(data.data(), data.size(), 0);
    EXPECT_EQ(data, (Bytes{0x01, 0x02}));
}

TEST(UserIdentityTest, SplitsTheAccountManagerName) {
    struct Case {
        const wchar_t* text;
        const wchar_t* domain;
        const wchar_t* user;
    };
    const Case cases[] = {
        {L"HOST\\alice", L"HOST", L"alice"},
        {L"HOST", L"HOST", L"Unknown"},           // no backslash
        {L"HOST\\\\alice", L"HOST", L"Unknown"},  // two backslashes
        {L"HOST\\", L"HOST", L""},                // nothing after it
        {L"\\alice", L"", L"alice"},
        {L"A\\b\\c", L"A", L"b\\c"},  // only the first one splits
        {L"", L"", L"Unknown"},
    };
    for (const Case& c : cases) {
        const UserIdentity identity = UserIdentity::fromSamCompatibleName(c.text);
        EXPECT_EQ(identity.domainName, c.domain) << testing::PrintToString(std::wstring(c.text));
        EXPECT_EQ(identity.userName, c.user) << testing::PrintToString(std::wstring(c.text));
    }
}

TEST(UserIdentityTest, TakesTheEnvironmentOnlyWhenBothVariablesWereRead) {
    const UserIdentity both =
        UserIdentity::fromEnvironment(std::wstring(L"CORP"), std::wstring(L"bob"));
    EXPECT_EQ(both.domainName, L"CORP");
    EXPECT_EQ(both.userName, L"bob");
    for (const UserIdentity& partial :
         {UserIdentity::fromEnvironment(std::nullopt, std::wstring(L"bob")),
          UserIdentity::fromEnvironment(std::wstring(L"CORP"), std::nullopt),
          UserIdentity::fromEnvironment(std::nullopt, std::nullopt)}) {
        EXPECT_EQ(partial.domainName, L"");
        EXPECT_EQ(partial.userName, L"");
    }
}

TEST(DLPExceptionTest, CarriesCodeAndText) {
    const quarl_dlp::DLPException e(6, L"Server not connected");
    EXPECT_EQ(e.getCode(), 6);
    EXPECT_EQ(e.getMessage(), L"Server not connected");
    EXPECT_STREQ(e.what(), "Server not connected");
}

}  // namespace
