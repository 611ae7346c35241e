// The certificate pin: what it accepts as a fingerprint, the SHA-256
// it computes through the system, and which certificates it matches.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/CertificatePin.h"

namespace quarl_util {
namespace {

// The SHA-256 of the three bytes abc, in the form that hex returns: lowercase and without colons.
// The tests derive the other accepted spellings and the malformed ones from it.
const std::string kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Changes only the letters a to f; decimal digits and colons pass through as they are.
std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// Puts a colon before each byte pair except the first, so 64 digits become 32 pairs with 31
// colons, 95 characters in all. The number of digits must be even for the last pair to be whole.
std::string withColons(const std::string& hex) {
    std::string text;
    for (size_t i = 0; i < hex.size(); i += 2) {
        text += (i == 0 ? "" : ":") + hex.substr(i, 2);
    }
    return text;
}

TEST(CertificatePinTest, HashesWithTheSystemsSha256) {
    struct Case {
        std::string data;
        std::string digest;
    };
    // An empty input, a short one, and a million bytes, which span many of the 64-byte blocks that
    // SHA-256 works on.
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", kAbcDigest},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        CertificatePin::Digest digest{};
        ASSERT_TRUE(CertificatePin::sha256(reinterpret_cast<const uint8_t*>(c.data.data()),
                                           c.data.size(), &digest));
        EXPECT_EQ(CertificatePin::hex(digest), c.digest) << c.data.size() << " bytes";
    }
}

TEST(CertificatePinTest, AcceptsHexInEitherCaseWithOrWithoutColons) {
    for (const std::string& text :
         {kAbcDigest, upper(kAbcDigest), withColons(kAbcDigest), withColons(upper(kAbcDigest))}) {
        std::string error;
        const auto pin = CertificatePin::parse(text, &error);
        ASSERT_TRUE(pin.has_value()) << text << ": " << error;
        // Whatever the spelling of the input, hex gives back the same plain lowercase form.
        EXPECT_EQ(CertificatePin::hex(pin->digest()), kAbcDigest);
    }
}

TEST(CertificatePinTest, RefusesAnythingElseSayingWhere) {
    struct Case {
        std::string text;
        std::string message;
    };
    std::string badDigit = kAbcDigest;
    // Index 10 is reported as character 11, because the messages count from 1.
    badDigit[10] = 'g';
    std::string badSeparator = withColons(kAbcDigest);
    // Index 5 holds the second colon, after two digits, a colon and two more digits, so the
    // message says character 6.
    badSeparator[5] = '-';
    // Dropping the first digit gives 63 characters. The last case puts a blank in its place, which
    // restores 64, so the length is right and the digit check has to refuse it.
    const std::vector<Case> cases = {
        {"", "64 hexadecimal digits, got 0 characters"},
        {kAbcDigest.substr(1), "got 63 characters"},
        {kAbcDigest + "0", "got 65 characters"},
        {badDigit, "not a hexadecimal digit at character 11"},
        {badSeparator, "expected ':' between byte pairs at character 6"},
        {" " + kAbcDigest.substr(1), "not a hexadecimal digit at character 1"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(CertificatePin::parse(c.text, &error).has_value()) << c.text;
        // Only a part of the message is looked for, so the wording around it may change without
        // touching the table.
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
    }
}

TEST(CertificatePinTest, MatchesOnlyTheCertificateWithThatDigest) {
    std::string error;
    const auto pin = CertificatePin::parse(upper(kAbcDigest), &error);
    ASSERT_TRUE(pin.has_value()) << error;
    const std::string same = "abc";
    const std::string other = "abd";
    std::string actual;
    EXPECT_TRUE(pin->matches(reinterpret_cast<const uint8_t*>(same.data()), same.size(), &actual));
    EXPECT_EQ(actual, kAbcDigest);
    // The digest of the given bytes is written to actual even when it doesn't match the pin.
    EXPECT_FALSE(
        pin->matches(reinterpret_cast<const uint8_t*>(other.data()), other.size(), &actual));
    EXPECT_EQ(actual.size(), 64u);
    EXPECT_NE(actual, kAbcDigest);
}

}  // namespace
}  // namespace quarl_util
