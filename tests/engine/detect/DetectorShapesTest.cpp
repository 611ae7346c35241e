// Secrets in the shapes that real files and forms give them: a card in a
// CSV row, groups split by a line break or by dots, an IBAN and a token
// wrapped across lines, OpenPGP and PuTTY private keys, GitHub tokens whose
// checksum holds, with the near misses of each that must stay clean.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/detect/DetectorKind.h"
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

using quarl_agent_test::classicGitHubToken;

TEST(DetectorShapesTest, FindsACardInACsvRowSplitByLineBreaksOrDots) {
    checkTable(DetectorKind::kCard,
               {
                   {"name,card,expiry\nAda,4111111111111111,12/29\n", {"4111111111111111"}},
                   {"4111111111111111,123,Ada", {"4111111111111111"}},
                   {"x;4111 1111 1111 1111,12/29", {"4111 1111 1111 1111"}},
                   {"a,5555555555554444,b", {"5555555555554444"}},
                   {"4111111111111111,25,EUR\r\n", {"4111111111111111"}},
                   {"card: 4111 1111\r\n1111 1111 thanks", {"4111 1111\r\n1111 1111"}},
                   {"card: 4111-1111-\n1111-1111", {}},  // a dash before the break: no split
                   {"card: 41111111\r\n11111111 ok", {"41111111\r\n11111111"}},
                   {"4111.1111.1111.1111", {"4111.1111.1111.1111"}},
                   {"3782.822463.10005 ", {"3782.822463.10005"}},
                   // The next line's digits are not part of a number that ends.
                   {"4111111111111111\n2 items", {"4111111111111111"}},
                   {"4111 1111 1111 1111\r\n1234 5678", {"4111 1111 1111 1111"}},
               });
}

TEST(DetectorShapesTest, CardNearMissesInThoseShapesStayClean) {
    checkTable(DetectorKind::kCard,
               {
                   {"4111111111111111,25", {}},    // a decimal comma
                   {"4111111111111111,5", {}},     // a decimal comma
                   {"4111.1111", {}},              // too short
                   {"4111111111111111.25", {}},    // a decimal point
                   {"1.4111.1111.1111.1111", {}},  // a longer dotted code
                   {"4111.1111.1111.1111.1111", {}},
                   {"4111 1111\r\n1111 1112", {}},      // Luhn fails
                   {"4111 1111\r\n\r\n1111 1111", {}},  // a blank line between: two texts
                   {"4111.1111 1111.1111", {}},         // mixed separators
                   {"10.41.111.111.1111", {}},
               });
}

TEST(DetectorShapesTest, FindsAnIbanWrappedAcrossALineBreak) {
    checkTable(DetectorKind::kIban,
               {
                   {"IBAN: GB82 WEST 1234\r\n5698 7654 32.", {"GB82 WEST 1234\r\n5698 7654 32"}},
                   {"GB82WEST1234\n5698765432", {"GB82WEST1234\n5698765432"}},
                   {"GB82 WEST 1234 \r\n5698 7654 32", {"GB82 WEST 1234 \r\n5698 7654 32"}},
                   {"GB82 WEST 1234\r\n5698 7654 33", {}},  // check digits fail
                   {"GB82 WEST 1234\r\n\r\n5698 7654 32", {}},
               });
}

TEST(DetectorShapesTest, ChecksTheChecksumOfClassicTokensAndFindsWrappedOnes) {
    const std::string token = classicGitHubToken("ghp_", "A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5");
    const std::string oauth = classicGitHubToken("gho_", "zYxWvUtSrQpOnMlKjIhGfEdCbA9876");
    std::string wrapped = token;
    wrapped.insert(20, "\r\n");
    std::string badCheck = token;
    badCheck[39] = badCheck[39] == 'a' ? 'b' : 'a';
    std::string changed = token;
    changed[10] = changed[10] == 'x' ? 'y' : 'x';
    checkTable(DetectorKind::kGitHubToken,
               {
                   {"token=" + token, {token}},
                   {oauth + ";", {oauth}},
                   {"t: " + wrapped + " end", {wrapped}},
                   {"ghp_XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX", {}},  // a placeholder
                   {"ghp_A1b2C3d4E5f6G7h8I9j0K1l2M3n4O5p6Q7r8", {}},
                   {badCheck, {}},
                   {changed, {}},
                   {token.substr(0, 20) + "\r\n\r\n" + token.substr(20), {}},
               });
}

const std::string kArmorBody =
    "lQOYBGVxY2gBCADGm0bQjyzE3nY8XCdA0O1o7qk1l3R3o3GvJ9FhR7p6Y0T4mV9z\n"
    "Wg8Kk1b2Yp4M0m5t7u9HqVv3R2s1Q0uJYf8Z8eV1Y3m5d7nHq2Z6cW8F4aT2kL7x\n";

TEST(DetectorShapesTest, FindsOpenPgpAndPuttyPrivateKeysButNoPublicOnes) {
    const std::string pgp =
        "-----BEGIN PGP PRIVATE KEY BLOCK-----\nVersion: GnuPG v2.4.1\n"
        "Comment: alice (work) <alice@example.com>\n\n" +
        kArmorBody + "=Qp5X\n-----END PGP PRIVATE KEY BLOCK-----";
    const std::string pgpPublic = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n" + kArmorBody +
                                  "=Qp5X\n-----END PGP PUBLIC KEY BLOCK-----";
    const std::string ppk =
        "PuTTY-User-Key-File-3: ssh-ed25519\r\nEncryption: none\r\n"
        "Comment: ed25519-key-20260101\r\nPublic-Lines: 2\r\n"
        "AAAAC3NzaC1lZDI1NTE5AAAAIFUyU0Rl4p6d3Y9z0v3KcGmN6iZ1k9y8Q0w1e2r3\r\nt4y5\r\n"
        "Private-Lines: 1\r\nAAAAIBkVq3nC0T6o2rY8iW1m5vZ9x4sH7uJ3kL0pA6bD2eF1\r\n"
        "Private-MAC: 3f2a9c0d1e5b7a8c6d4e2f0a1b3c5d7e9f8a6b4c2d0e1f3a5b7c9d8e6f4a2b0c\r\n";
    const std::string ppkFound = ppk.substr(0, ppk.size() - 2);
    const std::string ppk2 =
        "PuTTY-User-Key-File-2: ssh-rsa\nEncryption: aes256-cbc\nComment: imported\n"
        "Public-Lines: 1\nAAAAB3NzaC1yc2EAAAADAQABAAABAQC7VJTUt9Us8cKjMzEfYyjiWA4R\n"
        "Private-Lines: 2\nAAABAQCaZ9wZ0h0n1X2G3v4r5T6y7U8i9O0p1A2s3D4f5G6h7J8k9L0z\n"
        "x1C2v3B4n5M6\nPrivate-MAC: 0123456789abcdef0123456789abcdef01234567\n";
    const std::string ppk2Found = ppk2.substr(0, ppk2.size() - 1);
    const std::string sshPublic =
        "---- BEGIN SSH2 PUBLIC KEY ----\nComment: \"ed25519-key\"\n"
        "AAAAC3NzaC1lZDI1NTE5AAAAIFUyU0Rl4p6d3Y9z0v3KcGmN6iZ1k9y8Q0w1e2r3t4y5\n"
        "---- END SSH2 PUBLIC KEY ----";
    const std::string noPrivate =
        "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\n"
        "Public-Lines: 1\nAAAAC3NzaC1lZDI1NTE5AAAA\n";
    const std::string csr =
        "-----BEGIN CERTIFICATE REQUEST-----\n" + kArmorBody + "-----END CERTIFICATE REQUEST-----";
    checkTable(DetectorKind::kPrivateKey, {
                                              {pgp, {pgp}},
                                              {"x\n" + ppk, {ppkFound}},
                                              {ppk2, {ppk2Found}},
                                              {pgpPublic, {}},
                                              {sshPublic, {}},
                                              {noPrivate, {}},
                                              {csr, {}},
                                              {"see PuTTY-User-Key-File-3 format", {}},
                                          });
}

}  // namespace
