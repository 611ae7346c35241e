// Every detector against tables of texts: what it must find (exactly that
// text), what it must not (near misses), and each table again fed a byte at
// a time and in odd chunks, so that window turnover cannot change a result.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/detect/CardNumberDetector.h"
#include "engine/detect/DetectorKind.h"
#include "engine/policy/Redactor.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/detect/DetectorTable.h"

namespace {

using quarl_agent::detectorBit;
using quarl_agent::DetectorKind;
using quarl_agent_test::findAll;

using Case = quarl_agent_test::DetectorCase;

void checkTable(DetectorKind kind, const std::vector<Case>& cases) {
    quarl_agent_test::checkDetectorTable(kind, cases);
}

const std::string kClassicToken =
    quarl_agent_test::classicGitHubToken("ghp_", "A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5");  // 30 + 6
const std::string kFineToken =
    "github_pat_11ABCDEFG0123456789abc_" +
    std::string("0123456789abcdefghijABCDEFGHIJ0123456789abcdefghijABCDEFGHI");  // 22 + 59

TEST(CardNumberDetectorTest, FindsValidNumbersOfEachIssuerAndLayout) {
    checkTable(DetectorKind::kCard, {
                                        {"4111111111111111", {"4111111111111111"}},
                                        {"card=4111 1111 1111 1111&x=1", {"4111 1111 1111 1111"}},
                                        {"4111-1111-1111-1111.", {"4111-1111-1111-1111"}},
                                        {"mc 5555555555554444 and 2223003122003222",
                                         {"5555555555554444", "2223003122003222"}},
                                        {"amex 3782 822463 10005", {"3782 822463 10005"}},
                                        {"discover 6011111111111117", {"6011111111111117"}},
                                        {"jcb:3530111333300000", {"3530111333300000"}},
                                        {"diners 30569309025904", {"30569309025904"}},
                                        {"unionpay 6200000000000005", {"6200000000000005"}},
                                        {"maestro 6759649826438453", {"6759649826438453"}},
                                        {"visa13 4222222222222", {"4222222222222"}},
                                        {"\"4111111111111111\"", {"4111111111111111"}},
                                        // A security code after the number is not part of it.
                                        {"4111 1111 1111 1111 123", {"4111 1111 1111 1111"}},
                                        // After a number of another shape, or a word.
                                        {"call 555 4111 1111 1111 1111", {"4111 1111 1111 1111"}},
                                        {"VISA 4111 1111 1111 1111", {"4111 1111 1111 1111"}},
                                        {"order 1234 4111 1111 1111 1111", {"4111 1111 1111 1111"}},
                                    });
}

TEST(CardNumberDetectorTest, IgnoresNearMisses) {
    checkTable(DetectorKind::kCard,
               {
                   {"4111111111111112", {}},        // Luhn fails
                   {"4111 1111 1111 1112", {}},     // Luhn fails, grouped
                   {"41111111111111113", {}},       // Luhn holds, Visa has no 17 digits
                   {"1234567812345670", {}},        // no issuer starts with 1
                   {"ts=1703264737000", {}},        // millisecond timestamp
                   {"ns 1703264737000000000", {}},  // nanosecond timestamp
                   {"2026-12-22 18:45:37", {}},     // date and time
                   {"123e4567-e89b-12d3-a456-426614174000", {}},  // GUID
                   {"41111111-1111-1111-1111-111111111111", {}},  // all-digit GUID
                   {"+1 415-555-2671", {}},                       // phone numbers
                   {"+44 20 7946 0958", {}},
                   {"(415) 555-2671 ext 4111", {}},
                   {"4111111111111111abc", {}},  // glued to a word
                   {"x4111111111111111", {}},
                   {"41111111111111111111", {}},  // 20 digits
                   {"4111 1111-1111 1111", {}},   // mixed separators
                   {"0.4111111111111111", {}},    // a decimal fraction
                   {"4111111111111111.25", {}},
                   {"41 11 11 11 11 11 11 11", {}},  // groups too short
               });
}

// The number of `length` digits that opens with `lead`, goes on with a
// fixed pattern and ends in the digit that makes its Luhn sum hold (or,
// with `broken`, the next digit, which breaks it).
std::string cardNumber(const std::string& lead, size_t length, bool broken = false) {
    std::string digits = lead;
    for (size_t k = 0; digits.size() + 1 < length; ++k) {
        digits += static_cast<char>('0' + (k * 7 + 3) % 10);
    }
    unsigned sum = 0;
    for (size_t k = 0; k < digits.size(); ++k) {
        unsigned d = static_cast<unsigned>(digits[digits.size() - 1 - k] - '0');
        if (k % 2 == 0) {  // doubled: the check digit comes after
            d = d * 2 > 9 ? d * 2 - 9 : d * 2;
        }
        sum += d;
    }
    const unsigned check = (10 - sum % 10) % 10;
    return digits + static_cast<char>('0' + (broken ? (check + 1) % 10 : check));
}

bool luhnHolds(const std::string& number) {
    std::vector<uint8_t> digits;
    for (char c : number) {
        digits.push_back(static_cast<uint8_t>(c - '0'));
    }
    return quarl_agent::CardNumberDetector::luhnValid(digits.data(), digits.size());
}

TEST(CardNumberDetectorTest, TakesEachIssuersLengthsAtTheEdgesOfItsRange) {
    // Leading digits on both sides of each issuer's range, with the lengths
    // that issuer uses.
    const std::vector<size_t> v13 = {13, 16, 19};
    const std::vector<size_t> only15 = {15};
    const std::vector<size_t> only16 = {16};
    const std::vector<size_t> from12 = {12, 13, 14, 15, 16, 17, 18, 19};
    const std::vector<size_t> from14 = {14, 15, 16, 17, 18, 19};
    const std::vector<size_t> from16 = {16, 17, 18, 19};
    const std::vector<size_t> none;
    const struct {
        const char* lead;
        std::vector<size_t> lengths;
    } issuers[] = {
        {"1999", none},   {"2199", none},   {"2200", from16}, {"2204", from16}, {"2205", none},
        {"2220", none},   {"2221", only16}, {"2720", only16}, {"2721", none},   {"3000", from14},
        {"3059", from14}, {"3060", none},   {"3400", only15}, {"3500", none},   {"3527", none},
        {"3528", from16}, {"3589", from16}, {"3590", none},   {"3600", from14}, {"3700", only15},
        {"3800", from16}, {"3999", from16}, {"4000", v13},    {"4999", v13},    {"5000", from12},
        {"5100", only16}, {"5599", only16}, {"5600", from12}, {"5999", from12}, {"6000", only16},
        {"6011", from16}, {"6012", only16}, {"6200", from16}, {"6300", from12}, {"6400", none},
        {"6440", from16}, {"6499", from16}, {"6500", from16}, {"6600", none},   {"6700", from12},
        {"6800", none},   {"7000", none},   {"6439", none},   {"3099", none},   {"2719", only16},
        {"6010", only16}, {"3589", from16}, {"0000", none},
    };
    const auto uses = [](const std::vector<size_t>& lengths, size_t n) {
        return std::find(lengths.begin(), lengths.end(), n) != lengths.end();
    };
    const auto grouped = [](const std::string& number) {
        // Groups of four, the last one of four to seven.
        std::string out;
        for (size_t k = 0; k < number.size(); k += 4) {
            const bool last = number.size() - k < 8;
            out += (k == 0 ? "" : " ") + number.substr(k, last ? std::string::npos : 4);
            if (last) {
                break;
            }
        }
        return out;
    };
    const auto card = detectorBit(DetectorKind::kCard);
    for (const auto& issuer : issuers) {
        for (size_t n = 11; n <= 20; ++n) {
            const std::string number = cardNumber(issuer.lead, n);
            const bool valid = uses(issuer.lengths, n);
            const std::vector<std::string> plain =
                valid ? std::vector<std::string>{number} : std::vector<std::string>{};
            EXPECT_EQ(findAll(card, "n=" + number + ";"), plain) << number;
            EXPECT_EQ(findAll(card, number + std::string(40, ' ')), plain) << number;
            EXPECT_EQ(findAll(card, number + "0" + std::string(40, ' ')),
                      n + 1 <= 19 && luhnHolds(number + "0") && uses(issuer.lengths, n + 1)
                          ? std::vector<std::string>{number + "0"}
                          : std::vector<std::string>{})
                << number;
            EXPECT_TRUE(findAll(card, "n=" + cardNumber(issuer.lead, n, true) + ";").empty())
                << number;
            // Grouped and followed by a security code, which is taken only
            // when the whole reads as a number of its own.
            const std::string spaced = grouped(number);
            std::vector<std::string> expected;
            if (n + 3 <= 19 && luhnHolds(number + "123") && uses(issuer.lengths, n + 3)) {
                expected = {spaced + " 123"};
            } else if (n + 3 <= 19 && valid) {
                expected = {spaced};
            }
            EXPECT_EQ(findAll(card, spaced + " 123"), expected) << spaced;
        }
    }
}

TEST(IbanDetectorTest, FindsValidIbans) {
    checkTable(DetectorKind::kIban,
               {
                   {"DE89370400440532013000", {"DE89370400440532013000"}},
                   {"iban: GB82 WEST 1234 5698 7654 32.", {"GB82 WEST 1234 5698 7654 32"}},
                   {"FR1420041010050500013M02606", {"FR1420041010050500013M02606"}},
                   {"NL91ABNA0417164300 CH9300762011623852957",
                    {"NL91ABNA0417164300", "CH9300762011623852957"}},
                   {"NO9386011117947", {"NO9386011117947"}},
               });
}

TEST(IbanDetectorTest, IgnoresNearMisses) {
    checkTable(DetectorKind::kIban, {
                                        {"DE89370400440532013001", {}},   // mod 97 fails
                                        {"DE8937040044053201300", {}},    // one short for Germany
                                        {"XX89370400440532013000", {}},   // no such country
                                        {"de89370400440532013000", {}},   // lower case
                                        {"DE89370400440532013000X", {}},  // runs on
                                        {"GB82-WEST-1234-5698-7654-32", {}},
                                        {"ISBN 978-3-16-148410-0", {}},
                                    });
}

TEST(SsnDetectorTest, FindsNumbersUnderTheIssuingRules) {
    checkTable(DetectorKind::kSsn, {
                                       {"ssn 123-45-6789", {"123-45-6789"}},
                                       {"123 45 6789", {"123 45 6789"}},
                                       {"\"665-01-0001\"", {"665-01-0001"}},
                                       {"899-99-9999", {"899-99-9999"}},
                                   });
}

TEST(SsnDetectorTest, IgnoresNumbersTheRulesExclude) {
    checkTable(DetectorKind::kSsn, {
                                       {"000-12-3456", {}},  // area 000
                                       {"666-12-3456", {}},  // area 666
                                       {"900-12-3456", {}},  // areas 900 to 999
                                       {"999-12-3456", {}},
                                       {"123-00-4567", {}},    // group 00
                                       {"123-45-0000", {}},    // serial 0000
                                       {"123456789", {}},      // no separators
                                       {"123-45 6789", {}},    // mixed
                                       {"123-45-67890", {}},   // runs on
                                       {"1-123-45-6789", {}},  // part of a longer dashed number
                                       {"555-123-4567", {}},   // a phone number
                                       {"2026-12-22", {}},     // a date
                                   });
}

TEST(SsnDetectorTest, TakesAnSsnShapeAmongCardsAndACardWithAFirstGroupOfThree) {
    // Three digits, a separator, two digits and the same separator: a group
    // of two, which no card number has. Both detectors together, on both
    // sides of that shape.
    const quarl_agent::DetectorMask both =
        detectorBit(DetectorKind::kCard) | detectorBit(DetectorKind::kSsn);
    const std::vector<Case> cases = {
        {"123-45-6789", {"123-45-6789"}},
        {"id 123 45 6789.", {"123 45 6789"}},
        {"123-45-0000", {}},
        {"123-45-6", {}},
        {"123-45-", {}},
        {"378-28-22463-10005", {}},
        {"amex 378 2822 4631 0005", {"378 2822 4631 0005"}},
        {"amex 378-2822-4631-0005", {"378-2822-4631-0005"}},
        {"378 28 2246 3100 05", {}},
    };
    quarl_agent_test::checkDetectorTable(both, cases);
}

TEST(EmailDetectorTest, FindsAddresses) {
    checkTable(DetectorKind::kEmail,
               {
                   {"alice@example.com", {"alice@example.com"}},
                   {"to: bob.smith+tag@mail.example.co.uk.", {"bob.smith+tag@mail.example.co.uk"}},
                   {"<carol_1@sub-domain.example.org>", {"carol_1@sub-domain.example.org"}},
                   {"a@b.io and c@d.de", {"a@b.io", "c@d.de"}},
                   {"mail alice@example.com.", {"alice@example.com"}},
                   {"x@ab.cd-ef.gh", {"x@ab.cd-ef.gh"}},
               });
    // The longest local part an address allows, and one byte more.
    const std::string local64(64, 'a');
    checkTable(DetectorKind::kEmail,
               {
                   {(local64 + "@example.com").c_str(), {local64 + "@example.com"}},
                   {("b" + local64 + "@example.com").c_str(), {}},
               });
}

TEST(EmailDetectorTest, IgnoresNearMisses) {
    checkTable(DetectorKind::kEmail, {
                                         {"alice@localhost", {}},
                                         {"@example.com", {}},
                                         {"alice@.com", {}},
                                         {"alice@example.c", {}},
                                         {"a..b@example.com", {}},
                                         {"alice.@example.com", {}},
                                         {"alice@-example.com", {}},
                                         {"user@192.168.0.1", {}},
                                         {"npm i @scope/package", {}},
                                         // A good domain after a bad local part, and the
                                         // other way round.
                                         {"a..b@mail.example.com", {}},
                                         {"alice@example.com@x", {}},
                                         {"alice@example.com_x", {}},
                                         {"\x80"
                                          "alice@example.com",
                                          {}},
                                     });
}

TEST(EmailDetectorTest, ReadsDomainLabelsOfEveryLengthUpToTheLongest) {
    // A label of 1 to 70 letters, as the last label, as the first, and
    // spoilt by a digit or a dash, with and without text after it: a label
    // holds at most 63 characters, the last one only letters (two or more).
    const auto email = detectorBit(DetectorKind::kEmail);
    for (size_t length = 1; length <= 70; ++length) {
        std::string letters;
        for (size_t k = 0; k < length; ++k) {
            letters += static_cast<char>((k % 2 ? 'a' : 'A') + k % 26);
        }
        const bool fits = length <= 63;
        for (const std::string tail : {"", " and then some more text.", "\"}]"}) {
            const auto found = [&](const std::string& address, bool match) {
                EXPECT_EQ(findAll(email, "to " + address + tail),
                          match ? std::vector<std::string>{address} : std::vector<std::string>{})
                    << address << tail;
            };
            found("x@mail." + letters, fits && length >= 2);
            found("x@" + letters + ".com", fits);
            found("x@" + letters.substr(0, length / 2) + "-9" + letters.substr(length / 2) + ".io",
                  length >= 2 && length + 2 <= 63);
            if (length >= 2) {
                found("x@mail." + letters.substr(0, length - 1) + "7", false);
                found("x@mail." + letters.substr(0, length / 2) + "-" + letters.substr(length / 2),
                      false);
            }
        }
    }
}

const std::string kKeyBody =
    "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj\n"
    "MzEfYyjiWA4R4/M2bS1GB4t7NXp98C3SC6dVMvDuictGeurT8jNbvJZHtCSuYEvu\n";

TEST(PrivateKeyDetectorTest, FindsPemPrivateKeyBlocks) {
    const std::string rsa =
        "-----BEGIN RSA PRIVATE KEY-----\n" + kKeyBody + "-----END RSA PRIVATE KEY-----";
    const std::string pkcs8 =
        "-----BEGIN PRIVATE KEY-----\r\n" + kKeyBody + "-----END PRIVATE KEY-----";
    const std::string openssh =
        "-----BEGIN OPENSSH PRIVATE KEY-----\n" + kKeyBody + "-----END OPENSSH PRIVATE KEY-----";
    const std::string encrypted =
        "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"
        "DEK-Info: AES-128-CBC,0123456789ABCDEF\n\n" +
        kKeyBody + "-----END RSA PRIVATE KEY-----";
    const std::string escaped =
        "-----BEGIN EC PRIVATE "
        "KEY-----\\nMHcCAQEEIIrYSSNQFaA2Hwf1duRSxKtLYX5CB04fSeQ6tF1aY/PuoAoGCCqGSM49"
        "\\nAwEHoUQDQgAE\\n-----END EC PRIVATE KEY-----";
    const std::string key = "{\"key\":\"" + escaped + "\"}";
    checkTable(DetectorKind::kPrivateKey, {
                                              {rsa.c_str(), {rsa}},
                                              {("x " + pkcs8 + " y").c_str(), {pkcs8}},
                                              {openssh.c_str(), {openssh}},
                                              {encrypted.c_str(), {encrypted}},
                                              {key.c_str(), {escaped}},
                                          });
}

TEST(PrivateKeyDetectorTest, IgnoresOtherPemBlocksAndBrokenOnes) {
    const std::string pub = "-----BEGIN PUBLIC KEY-----\n" + kKeyBody + "-----END PUBLIC KEY-----";
    const std::string cert =
        "-----BEGIN CERTIFICATE-----\n" + kKeyBody + "-----END CERTIFICATE-----";
    const std::string headerOnly = "-----BEGIN RSA PRIVATE KEY----- goes here";
    const std::string shortBody = "-----BEGIN PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----";
    const std::string mismatch =
        "-----BEGIN RSA PRIVATE KEY-----\n" + kKeyBody + "-----END EC PRIVATE KEY-----";
    const std::string noEnd = "-----BEGIN PRIVATE KEY-----\n" + kKeyBody;
    const std::string badBody =
        "-----BEGIN PRIVATE KEY-----\n" + kKeyBody + "<html>\n-----END PRIVATE KEY-----";
    checkTable(DetectorKind::kPrivateKey, {
                                              {pub.c_str(), {}},
                                              {cert.c_str(), {}},
                                              {headerOnly.c_str(), {}},
                                              {shortBody.c_str(), {}},
                                              {mismatch.c_str(), {}},
                                              {noEnd.c_str(), {}},
                                              {badBody.c_str(), {}},
                                          });
}

TEST(PrivateKeyDetectorTest, CountsTheBodyAndRefusesAForeignByteWhereverItFalls) {
    // A body of base64 characters with the bytes a body may hold besides at
    // every position, and a body of 63 or 64 base64 characters (the least a
    // key has) however they are spread over a line.
    const auto block = [](const std::string& body) {
        return "-----BEGIN PRIVATE KEY-----\n" + body + "\n-----END PRIVATE KEY-----";
    };
    std::string base64;
    for (int k = 0; k < 128; ++k) {
        base64 += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[k % 64];
    }
    for (size_t at = 0; at < base64.size(); ++at) {
        for (const char* other : {"\r", "\n", " ", "\t", ":", ",", "\\"}) {
            std::string body = base64;
            body.insert(at, other);
            EXPECT_EQ(findAll(detectorBit(DetectorKind::kPrivateKey), block(body)),
                      std::vector<std::string>{block(body)})
                << "'" << other << "' at " << at;
        }
        for (const char foreign : {'"', '#', '<', '\0', '\x80', '\xff', '_', '.'}) {
            std::string body = base64;
            body[at] = foreign;
            EXPECT_TRUE(findAll(detectorBit(DetectorKind::kPrivateKey), block(body)).empty())
                << "byte " << int(static_cast<uint8_t>(foreign)) << " at " << at;
        }
    }
    for (size_t spaces = 0; spaces < 40; ++spaces) {
        const std::string pad(spaces, ' ');
        const std::string least = pad + base64.substr(0, 30) + pad + base64.substr(30, 34);
        const std::string fewer = pad + base64.substr(0, 30) + pad + base64.substr(30, 33);
        EXPECT_EQ(findAll(detectorBit(DetectorKind::kPrivateKey), block(least)),
                  std::vector<std::string>{block(least)})
            << spaces;
        EXPECT_TRUE(findAll(detectorBit(DetectorKind::kPrivateKey), block(fewer)).empty())
            << spaces;
    }
}

TEST(AwsKeyDetectorTest, FindsAccessKeyIds) {
    checkTable(DetectorKind::kAwsKey,
               {
                   {"AKIAIOSFODNN7EXAMPLE", {"AKIAIOSFODNN7EXAMPLE"}},
                   {"aws_access_key_id=ASIAY34FZKBOKMUTVV7A\n", {"ASIAY34FZKBOKMUTVV7A"}},
                   {"{\"k\":\"AKIA2345672345672345\"}", {"AKIA2345672345672345"}},
               });
}

TEST(AwsKeyDetectorTest, IgnoresNearMisses) {
    checkTable(DetectorKind::kAwsKey, {
                                          {"AKIAIOSFODNN7EXAMPL", {}},    // 19 characters
                                          {"AKIAIOSFODNN7EXAMPLEX", {}},  // 21
                                          {"AKIAiosfodnn7example", {}},   // lower case
                                          {"AKIAIOSFODNN1EXAMPLE", {}},   // '1' is no base32 digit
                                          {"XAKIAIOSFODNN7EXAMPLE", {}},  // inside a word
                                          {"AKIDIOSFODNN7EXAMPLE", {}},   // not a key prefix
                                      });
}

TEST(AwsKeyDetectorTest, TakesEveryBase32CharacterAtEveryPositionAndNothingNextToThem) {
    // Each of the sixteen characters after the prefix: the ends of both
    // ranges it may come from are taken, the bytes just outside them not.
    const std::string key = "AKIAIOSFODNN7EXAMPLE";
    const auto aws = detectorBit(DetectorKind::kAwsKey);
    for (size_t at = 4; at < key.size(); ++at) {
        for (const char c : {'A', 'Z', '2', '7'}) {
            std::string k = key;
            k[at] = c;
            EXPECT_EQ(findAll(aws, "id=" + k + ";"), std::vector<std::string>{k}) << k;
        }
        for (const char c : {'@', '[', '1', '8', 'a', '\x80'}) {
            std::string k = key;
            k[at] = c;
            EXPECT_TRUE(findAll(aws, "id=" + k + ";").empty()) << k;
        }
    }
}

TEST(GitHubTokenDetectorTest, TakesEveryLetterAndDigitAtEveryPositionAndNothingNextToThem) {
    // The ends of the three ranges a token's characters come from, and the
    // bytes just outside them (and the high bytes that fold onto letters),
    // at every position of a classic token and of both parts of a
    // fine-grained one.
    const auto github = detectorBit(DetectorKind::kGitHubToken);
    std::vector<size_t> fineAt;
    for (size_t at = 11; at < kFineToken.size(); ++at) {
        if (at != 33) {  // the '_' between its parts
            fineAt.push_back(at);
        }
    }
    // The fine-grained token opens the text, as in the table above.
    // A classic token's checksum is made again for each change to its first
    // 30 characters.
    const struct {
        const std::string& token;
        const char* before;
        std::vector<size_t> positions;
    } tokens[] = {
        {kClassicToken, "t=", {4, 5, 20, 32, 33}},
        {kFineToken, "", fineAt},
    };
    for (const auto& t : tokens) {
        for (size_t at : t.positions) {
            for (const char c : {'0', '9', 'A', 'Z', 'a', 'z'}) {
                std::string k = t.token;
                k[at] = c;
                if (&t.token == &kClassicToken) {
                    k = quarl_agent_test::classicGitHubToken("ghp_", k.substr(4, 30));
                }
                EXPECT_EQ(findAll(github, t.before + k + ";"), std::vector<std::string>{k}) << k;
            }
            for (const char c : {'/', ':', '@', '[', '`', '{', '\xC1', '\xE1'}) {
                std::string k = t.token;
                k[at] = c;
                EXPECT_TRUE(findAll(github, t.before + k + ";").empty()) << k;
            }
        }
    }
}

TEST(GitHubTokenDetectorTest, FindsClassicAndFineGrainedTokens) {
    const std::string header = "Authorization: token " + kClassicToken;
    const std::string others = "gho_" + kClassicToken.substr(4) + " ghs_" + kClassicToken.substr(4);
    checkTable(
        DetectorKind::kGitHubToken,
        {
            {kClassicToken.c_str(), {kClassicToken}},
            {header.c_str(), {kClassicToken}},
            {others.c_str(), {"gho_" + kClassicToken.substr(4), "ghs_" + kClassicToken.substr(4)}},
            {kFineToken.c_str(), {kFineToken}},
        });
}

TEST(GitHubTokenDetectorTest, IgnoresNearMisses) {
    const std::string shortToken = kClassicToken.substr(0, 39);
    const std::string longToken = kClassicToken + "a";
    const std::string badPrefix = "ghx_" + kClassicToken.substr(4);
    const std::string dashed = kClassicToken.substr(0, 20) + "-" + kClassicToken.substr(21);
    const std::string shortFine = kFineToken.substr(0, kFineToken.size() - 1);
    checkTable(DetectorKind::kGitHubToken, {
                                               {shortToken.c_str(), {}},
                                               {longToken.c_str(), {}},
                                               {badPrefix.c_str(), {}},
                                               {dashed.c_str(), {}},
                                               {shortFine.c_str(), {}},
                                           });
}

const char kJwt[] =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIiwibmFtZSI6IkpvaG4gRG9lIiwiaWF0"
    "IjoxNTE2MjM5MDIyfQ.SflKxwRJSMeKKF2QT4fwpMeJf36POk6yJV_adQssw5c";

TEST(JwtDetectorTest, FindsTokensWithAJoseHeader) {
    const std::string bearer = std::string("Authorization: Bearer ") + kJwt + "\r\n";
    // {"alg":"none"} with an empty signature.
    const std::string unsecured = "eyJhbGciOiJub25lIn0.eyJzdWIiOiIxIn0.";
    // After, and at the end of, a long base64url run of false starts.
    std::string run;
    for (int k = 0; k < 400; ++k) {
        run += "eyJ-";
    }
    const std::string afterRun = run + " " + kJwt;
    const std::string endOfRun = run + kJwt;
    checkTable(DetectorKind::kJwt, {
                                       {kJwt, {kJwt}},
                                       {bearer.c_str(), {kJwt}},
                                       {unsecured.c_str(), {unsecured}},
                                       {afterRun.c_str(), {kJwt}},
                                       {endOfRun.c_str(), {kJwt}},
                                   });
}

TEST(JwtDetectorTest, IgnoresNearMisses) {
    checkTable(
        DetectorKind::kJwt,
        {
            {"eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxIn0", {}},  // two parts
            {"eyJub3QiOiJqd3QifQ.eyJzdWIiOiIxIn0.abc", {}},                // {"not":"jwt"}: no alg
            {"eyJhbGciOiJIUzI1Ni.eyJzdWIiOiIxIn0.abc", {}},     // header not a whole object
            {"eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9..abc", {}},  // empty payload
            {"keyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxIn0.abc", {}},  // inside a word
        });
}

TEST(DetectorTest, AllDetectorsTogetherDoNotOverlap) {
    // The digits inside an IBAN are not also a card number; each secret is
    // found once, by its own detector.
    const quarl_agent::DetectorMask all = detectorBit(DetectorKind::kKeywords) - 1;
    const std::string text = std::string("GB82 WEST 1234 5698 7654 32 | 4111111111111111 | ") +
                             "AKIAIOSFODNN7EXAMPLE | 123-45-6789 | alice@example.com | " + kJwt;
    EXPECT_EQ(findAll(all, text),
              (std::vector<std::string>{"GB82 WEST 1234 5698 7654 32", "4111111111111111",
                                        "AKIAIOSFODNN7EXAMPLE", "123-45-6789", "alice@example.com",
                                        kJwt}));
}

}  // namespace

// What a decision shows of each kind of match: enough to tell matches
// apart, never the secret itself.
TEST(RedactorTest, PreviewsShowOnlyTheHarmlessPartOfEachKind) {
    const std::string key =
        "-----BEGIN RSA PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7\n"
        "-----END RSA PRIVATE KEY-----";
    const struct {
        quarl_agent::DetectorKind kind;
        std::string match;
        std::string preview;
    } cases[] = {
        {DetectorKind::kCard, "4111 1111 1111 1234", "****1234"},
        {DetectorKind::kCard, "411", "****411"},
        {DetectorKind::kIban, "GB82 WEST 1234 5698 7654 32", "GB****5432"},
        {DetectorKind::kSsn, "123-45-6789", "***-**-6789"},
        {DetectorKind::kEmail, "jane.doe@example.com", "j***@example.com"},
        {DetectorKind::kEmail, "nobody", "n***"},
        {DetectorKind::kPrivateKey, key, "-----BEGIN RSA PRIVATE KEY-----****"},
        {DetectorKind::kPrivateKey, "PuTTY-User-Key-File-3: ssh-ed25519\nPrivate-Lines: 1",
         "PuTTY-User-Key-File-****"},
        {DetectorKind::kAwsKey, "AKIAIOSFODNN7EXAMPLE", "AKIA****"},
        {DetectorKind::kGitHubToken, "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", "ghp_****"},
        {DetectorKind::kGitHubToken, "github_pat_11ABCDEFG0123456789_abcdef", "github_pat_****"},
        {DetectorKind::kJwt, "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln", "eyJ****"},
        {DetectorKind::kKeywords, "Falcon", "****"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quarl_agent::Redactor::preview(
                      c.kind, reinterpret_cast<const uint8_t*>(c.match.data()), c.match.size()),
                  c.preview)
            << c.match;
    }
}

// The check digits of an IBAN: 98 minus the remainder mod 97 of the account
// part, then the country and "00", taken one character at a time.
std::string withCheckDigits(const std::string& country, const std::string& account,
                            unsigned offset) {
    unsigned value = 0;
    for (char c : account + country + "00") {
        value = c >= 'A' ? (value * 100 + (c - 'A' + 10)) % 97 : (value * 10 + (c - '0')) % 97;
    }
    const unsigned check = (98 - value + offset) % 100;
    return country + static_cast<char>('0' + check / 10) + static_cast<char>('0' + check % 10) +
           account;
}

// The longest IBANs, letters and digits mixed all through, against the
// check computed one character at a time: every valid one found, every one
// with other check digits refused.
TEST(IbanDetectorTest, LongMixedIbansAgreeWithTheCheckTakenPerCharacter) {
    const struct {
        const char* country;
        size_t length;
    } countries[] = {{"RU", 33}, {"LC", 32}, {"MT", 31}, {"DE", 22}, {"NO", 15}};
    const std::string alphabet = "Z9Y8X7W6V5U4T3S2R1Q0PONMLKJIHGFEDCBA";
    uint32_t seed = 12345;
    for (const auto& c : countries) {
        for (int n = 0; n < 40; ++n) {
            std::string account;
            while (account.size() < c.length - 4) {
                seed = seed * 1103515245u + 12345u;
                account += alphabet[(seed >> 16) % alphabet.size()];
            }
            const std::string valid = withCheckDigits(c.country, account, 0);
            EXPECT_EQ(findAll(detectorBit(DetectorKind::kIban), "x " + valid + " y", 0),
                      std::vector<std::string>{valid});
            for (unsigned offset : {1u, 50u}) {  // never a multiple of 97 apart
                const std::string wrong = withCheckDigits(c.country, account, offset);
                EXPECT_EQ(findAll(detectorBit(DetectorKind::kIban), "x " + wrong + " y", 0),
                          std::vector<std::string>{})
                    << wrong;
            }
        }
    }
}
