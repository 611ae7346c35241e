// The scanner's vector prefilter against trying every byte: over long texts
// where secrets, near misses and look-alike bytes fall at every position of
// the 64-byte blocks the prefilter reads, both ways must report the same
// findings, and the secrets planted must be among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/detect/DetectorKind.h"
#include "engine/detect/DetectorScanner.h"
#include "engine/detect/Finding.h"
#include "engine/detect/ScanWindow.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/detect/DetectorTable.h"

namespace {

using quarl_agent::DetectorKind;
using quarl_agent::DetectorMask;
using quarl_agent::DetectorScanner;

using Seen = quarl_agent_test::SeenFinding;
using Collect = quarl_agent_test::FindingCollector;

// How the scanner finds its candidates: trying every byte, the SSE2
// prefilter, or the AVX2 one (SSE2 again on a processor without AVX2).
using Path = quarl_agent::VectorPath;
const Path kVectorPaths[] = {Path::kSse2, Path::kAvx2};

const char* nameOf(Path path) {
    return path == Path::kScalar ? "scalar" : path == Path::kSse2 ? "SSE2" : "AVX2";
}

// Fed in chunks of `chunk` bytes (0: in one piece).
std::vector<Seen> scan(DetectorMask mask, const std::string& text, Path path, size_t blockBytes,
                       size_t chunk = 0) {
    const DetectorScanner::Tables tables(mask, {});
    DetectorScanner scanner(tables, path);
    Collect sink;
    quarl_agent::ScanWindow window(scanner, sink, scanner.maxLookBehind(), scanner.maxMatchLength(),
                                   blockBytes);
    const size_t step = chunk == 0 ? text.size() : chunk;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    for (size_t at = 0; at < text.size(); at += step) {
        window.write(bytes + at, std::min(text.size() - at, step));
    }
    window.finish();
    return sink.seen;
}

const std::string kPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7VJTUt9Us8cKj\n"
    "MzEfYyjiWA4R4/M2bS1GB4t7NXp98C3SC6dVMvDuictGeurT8jNbvJZHtCSuYEvu\n"
    "-----END PRIVATE KEY-----";
const std::string kJwt =
    "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0."
    "dozjgNryP4J3jVmNHl0w5N_XgL0n3I9PlFUP0THsR8U";

// Pieces that detectors find, and look-alikes that stress the prefilter's
// conditions: digit runs of every length with and without a separator,
// pairs of capitals, dashes, "gh", "gi", "ey", '@'.
const std::vector<std::string> kSecrets = {
    "4111111111111111",
    "4111 1111 1111 1111",
    "4111-1111-1111-1111",
    "3782 822463 10005",
    "4222222222222",
    "GB82 WEST 1234 5698 7654 32",
    "GB82WEST12345698765432",
    "123-45-6789",
    "123 45 6789",
    "AKIAIOSFODNN7EXAMPLE",
    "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",
    // A fine-grained token opens with "gi", not "gh".
    "github_pat_11ABCDEFG0123456789abc_0123456789abcdefghijABCDEFGHIJ0123456789abcdefghijABCDEFGHI",
    "alice.smith@example.com",
    kPem,
    kJwt,
    // The shapes of wrapped, dotted and PuTTY secrets: line breaks after
    // first groups of every length the prefilter has to see.
    "4111 1111\r\n1111 1111",
    "41111111\r\n11111111",
    "41111111111\r\n11111",
    "411111111\n1111111",
    "4111.1111.1111.1111",
    "GB82 WEST 1234\r\n5698 7654 32",
    "ghp_A1b2C3d4E5f6G7h8I9\r\nj0K1l2M3n4O50Zb5Hm",
    "PuTTY-User-Key-File-3: ssh-ed25519\nPublic-Lines: 1\nAAAAC3NzaC1lZDI1NTE5\n"
    "Private-Lines: 1\nAAAAIBkVq3nC0T6o2rY8iW1m5vZ9x4sH7uJ3kL0pA6bD2eF1\nPrivate-MAC: 3f2a9c",
};
const std::vector<std::string> kLookAlikes = {
    "12",
    "123",
    "1234",
    "12345678",
    "123456789012",
    "1234567890123456789012",
    "123 4",
    "12345678 9",
    "123456789 1",
    "12-3",
    "1234-5678",
    "12 34 56",
    "AB12",
    "ABCD",
    "AKIA",
    "GB82",
    "gh",
    "ghp_",
    "gi",
    "github_pat_",
    "eyJ",
    "ey",
    "@",
    "a@b",
    "--",
    "-----",
    "---- -",
    "x1234567890123",
    "4111111111111112",
    "666-12-3456",
    "0.4111111111111111",
    "1-4111111111111111",
    "4111111111111111,25",
    "1234.5678.9012",
    "123456789012\r\n",
    "Pu",
    "PuTTY-User-Key-File-",
};
const std::vector<std::string> kFillers = {" ", "word ", "Ab ", "9", "-", "\n", ". ", "\xc3\xa9"};

// Each piece after padding whose length changes by one byte from round to
// round, so that every piece starts at every offset of a block in turn,
// framed by filler `f` before it and another after it.
std::string mixedText(size_t f) {
    const std::string padding = "lorem ipsum dolor sit amet ";
    std::vector<std::string> pieces = kSecrets;
    pieces.insert(pieces.end(), kLookAlikes.begin(), kLookAlikes.end());
    std::string text;
    for (size_t round = 0; round < 67; ++round) {
        for (size_t k = 0; k < pieces.size(); ++k) {
            const size_t pad = (round + 3 * k) % 67;
            for (size_t n = 0; n < pad; ++n) {
                text += padding[n % padding.size()];
            }
            text += kFillers[f] + pieces[k] + kFillers[(f + k) % kFillers.size()];
        }
    }
    return text;
}

TEST(DetectorScannerTest, ThePrefilterFindsWhatTryingEveryByteFinds) {
    const DetectorMask all = quarl_agent::detectorBit(DetectorKind::kKeywords) - 1;
    std::vector<bool> secretFound(kSecrets.size(), false);
    for (size_t f = 0; f < kFillers.size(); ++f) {
        const std::string text = mixedText(f);
        const std::vector<Seen> scalar = scan(all, text, Path::kScalar, 1000, 1);
        for (Path path : kVectorPaths) {
            for (size_t blockBytes : {size_t{64}, size_t{1000}, size_t{1} << 20}) {
                const std::vector<Seen> vector = scan(all, text, path, blockBytes);
                EXPECT_EQ(vector, scalar)
                    << nameOf(path) << ", filler " << f << ", block " << blockBytes;
                for (const Seen& s : vector) {
                    for (size_t k = 0; k < kSecrets.size(); ++k) {
                        if (s.text == kSecrets[k]) {
                            secretFound[k] = true;
                        }
                    }
                }
            }
        }
    }
    for (size_t k = 0; k < kSecrets.size(); ++k) {
        EXPECT_TRUE(secretFound[k]) << kSecrets[k];
    }
}

TEST(DetectorScannerTest, EachDetectorAloneFindsWhatTryingEveryByteFinds) {
    // The prefilter leaves out the classes of detectors that are off: each
    // detector on its own, and a few pairs, must still find all it finds.
    std::vector<DetectorMask> masks;
    for (int kind = 0; kind < static_cast<int>(DetectorKind::kKeywords); ++kind) {
        masks.push_back(DetectorMask{1} << kind);
    }
    const auto bit = [](DetectorKind kind) { return quarl_agent::detectorBit(kind); };
    masks.push_back(bit(DetectorKind::kAwsKey) | bit(DetectorKind::kEmail));
    masks.push_back(bit(DetectorKind::kIban) | bit(DetectorKind::kPrivateKey));
    masks.push_back(bit(DetectorKind::kGitHubToken) | bit(DetectorKind::kJwt));
    // Every detector but one, each of the card/SSN and IBAN/AWS pairs
    // without one of them.
    const DetectorMask all = bit(DetectorKind::kKeywords) - 1;
    for (DetectorKind kind : {DetectorKind::kJwt, DetectorKind::kCard, DetectorKind::kSsn,
                              DetectorKind::kIban, DetectorKind::kAwsKey, DetectorKind::kEmail}) {
        masks.push_back(all & ~bit(kind));
    }
    std::vector<size_t> found(masks.size(), 0);
    for (size_t f : {size_t{0}, size_t{1}, size_t{3}, size_t{5}, size_t{6}}) {
        const std::string text = mixedText(f);
        for (size_t m = 0; m < masks.size(); ++m) {
            const std::vector<Seen> scalar = scan(masks[m], text, Path::kScalar, 1000);
            for (Path path : kVectorPaths) {
                EXPECT_EQ(scan(masks[m], text, path, 1000), scalar)
                    << nameOf(path) << ", mask " << masks[m] << ", filler " << f;
            }
            found[m] += scalar.size();
        }
    }
    for (size_t m = 0; m < masks.size(); ++m) {
        EXPECT_GT(found[m], 0u) << "mask " << masks[m];
    }
}

TEST(DetectorScannerTest, StreamsSharingOneSetOfTablesKeepTheirOwnState) {
    // Two streams on the same compiled tables, fed in turn a few bytes at a
    // time, each find what a stream alone finds: nothing of one stream's
    // state (resume points, dictionary states) lives in the tables.
    const DetectorMask all = quarl_agent::detectorBit(DetectorKind::kKeywords) - 1;
    const quarl_agent::AhoCorasick words({"secret", "internal only"});
    const DetectorScanner::Tables tables(all, {&words});
    const std::string texts[2] = {
        "pay 4111 1111 1111 1111 to alice@example.com, secret AKIAIOSFODNN7EXAMPLE",
        "x-----BEGIN PRIVATE KEY-----\n" + std::string(40, 'A') +
            "\n-----END PRIVATE KEY----- internal only GB82WEST12345698765432"};
    std::vector<Seen> alone[2];
    for (int k = 0; k < 2; ++k) {
        DetectorScanner scanner(tables);
        Collect sink;
        quarl_agent::ScanWindow window(scanner, sink, scanner.maxLookBehind(),
                                       scanner.maxMatchLength());
        window.write(reinterpret_cast<const uint8_t*>(texts[k].data()), texts[k].size());
        window.finish();
        alone[k] = sink.seen;
        EXPECT_FALSE(alone[k].empty());
    }
    DetectorScanner scanners[2] = {DetectorScanner(tables), DetectorScanner(tables)};
    Collect sinks[2];
    quarl_agent::ScanWindow windows[2] = {
        {scanners[0], sinks[0], scanners[0].maxLookBehind(), scanners[0].maxMatchLength(), 64},
        {scanners[1], sinks[1], scanners[1].maxLookBehind(), scanners[1].maxMatchLength(), 64}};
    for (size_t at = 0; at < std::max(texts[0].size(), texts[1].size()); at += 3) {
        for (int k = 0; k < 2; ++k) {
            if (at < texts[k].size()) {
                windows[k].write(reinterpret_cast<const uint8_t*>(texts[k].data()) + at,
                                 std::min<size_t>(3, texts[k].size() - at));
            }
        }
    }
    for (int k = 0; k < 2; ++k) {
        windows[k].finish();
        EXPECT_EQ(sinks[k].seen, alone[k]) << "stream " << k;
    }
}

TEST(DetectorScannerTest, TakesTheVectorPathItIsGivenWhereTheProcessorRunsIt) {
    const DetectorScanner::Tables tables(quarl_agent::detectorBit(DetectorKind::kCard), {});
    EXPECT_EQ(DetectorScanner(tables, Path::kScalar).vectorPath(), Path::kScalar);
    EXPECT_EQ(DetectorScanner(tables, Path::kSse2).vectorPath(), Path::kSse2);
    EXPECT_EQ(DetectorScanner(tables, Path::kAvx2).vectorPath(),
              quarl_agent::CpuFeatures::avx2() ? Path::kAvx2 : Path::kSse2);
    EXPECT_EQ(DetectorScanner(tables).vectorPath(), quarl_agent::CpuFeatures::bestVectorPath());
}

TEST(DetectorScannerTest, ChunksLongerThanAWindowKeepsAreScannedInPlaceWithTheSameFindings) {
    // Chunks of every size around what a window keeps (its look-behind and
    // look-ahead), some scanned in place and some copied, against the whole
    // text in one window that holds it all.
    const DetectorMask all = quarl_agent::detectorBit(DetectorKind::kKeywords) - 1;
    std::string text;
    for (size_t round = 0; round < 40; ++round) {
        for (size_t k = 0; k < kSecrets.size(); ++k) {
            text +=
                std::string(round * 97 % 1500, 'x') + " | " + kSecrets[k] + " | " + kLookAlikes[k];
        }
    }
    const DetectorScanner::Tables probe(all, {});
    const size_t keep = probe.maxLookBehind() + probe.maxMatchLength();
    const std::vector<Seen> whole = scan(all, text, Path::kAvx2, text.size());
    for (const std::string& secret : kSecrets) {
        EXPECT_TRUE(std::any_of(whole.begin(), whole.end(), [&](const Seen& s) {
            return s.text == secret;
        })) << secret;
    }
    for (size_t chunk : {keep / 2, 2 * keep - 1, 2 * keep, 2 * keep + 1, 3 * keep + 17,
                         text.size() / 3, size_t{0}}) {
        for (size_t blockBytes : {size_t{64}, size_t{4096}, keep}) {
            for (Path path : kVectorPaths) {
                EXPECT_EQ(scan(all, text, path, blockBytes, chunk), whole)
                    << nameOf(path) << ", chunk " << chunk << ", block " << blockBytes;
            }
        }
    }
}

TEST(DetectorScannerTest, TheRestOfALongerNumberIsNoCardOnAnyPathOrWindowEdge) {
    // The last 12 digits of a 16-digit near miss may pass the checksum by
    // chance and open like a Maestro card ("5694 9652 2487"): the number is
    // the near miss, and its rest is no card either. A scanner with the card
    // detector alone keeps only the look-behind it asks for, so every
    // window edge (blocks of 1 to 48 bytes, fed a byte at a time and whole)
    // and every vector path must give the same answer.
    const std::vector<quarl_agent_test::DetectorCase> cases = {
        // The benchmark's documents' near misses, one group before the rest.
        {"Ref 4490 5694 9652 2487 on file", {}},
        {"ref 4698 5995 7518 6664", {}},
        {"4763 6711 8729 9365", {}},
        // With a security code after it; wrapped after its first group.
        {"4490 5694 9652 2487 123", {}},
        {"4490\n5694 9652 2487", {}},
        {"4490\r\n5694 9652 2487", {}},
        // Two groups before: the tail of a longer grouped code.
        {"1234 5678 4111 1111 1111 1111", {}},
        // The rest alone, or after digits that make no card-shaped number
        // with it: no issuer opens 2024, Visa has no 15 digits, 20 are too
        // many, and a group before an unbroken number is no layout of one.
        {"Ref 5694 9652 2487", {"5694 9652 2487"}},
        {"year 2024 5694 9652 2487", {"5694 9652 2487"}},
        {"room 412 5694 9652 2487", {"5694 9652 2487"}},
        {"order 1234 4111 1111 1111 1111", {"4111 1111 1111 1111"}},
        {"4490 569496522487", {"569496522487"}},
        // A whole card after a number of another shape: three digits, or
        // four before a 4-6-5 number; an unbroken number after a line of digits.
        {"order 634 4163 7712 7504 9477", {"4163 7712 7504 9477"}},
        {"634\n4163771275049477", {"4163771275049477"}},
        {"5\n344711410159542", {"344711410159542"}},
        {"room 4123 3782 822463 10005", {"3782 822463 10005"}},
        // The whole number valid: it is the card, and its rest is not tried.
        {"4002 5694 9652 2487", {"4002 5694 9652 2487"}},
    };
    const DetectorMask card = quarl_agent::detectorBit(DetectorKind::kCard);
    for (const auto& c : cases) {
        // Longer than a window holds, so that its edges fall in the number.
        const std::string text =
            "lorem ipsum dolor sit amet, consectetur adipiscing elit " + c.text + " sed do eiusmod";
        for (Path path : {Path::kScalar, Path::kSse2, Path::kAvx2}) {
            for (size_t blockBytes = 1; blockBytes <= 48; ++blockBytes) {
                for (size_t chunk : {size_t{1}, size_t{0}}) {
                    std::vector<std::string> found;
                    for (const Seen& s : scan(card, text, path, blockBytes, chunk)) {
                        found.push_back(s.text);
                    }
                    EXPECT_EQ(found, c.found) << "\"" << c.text << "\", " << nameOf(path)
                                              << ", block " << blockBytes << ", chunk " << chunk;
                }
            }
        }
    }
}

TEST(DetectorScannerTest, EveryWindowEdgeFindsWhatTryingEveryByteFinds) {
    // One scan call over data[0, size) for the starts in [from, to), with
    // `to` and `size` at every offset of the blocks the prefilter reads, in a
    // buffer of exactly `size` bytes (so that a read past it is caught under
    // the address sanitizer): the vector scan must find what trying every
    // byte finds, and matches that reach past `to` but not past `size`.
    const DetectorMask all = quarl_agent::detectorBit(DetectorKind::kKeywords) - 1;
    const std::string text =
        "x 4111111111111111 GB82WEST12345698765432 123-45-6789 "
        "AKIAIOSFODNN7EXAMPLE alice@example.com 4111-1111-1111-1111 "
        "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 1234 5678 AB12 -- "
        "123 45 6789 eyJ 4222222222222 x";
    const DetectorScanner::Tables tables(all, {});
    const auto findings = [&](size_t from, size_t to, size_t size, Path path) {
        const std::vector<uint8_t> data(text.begin(), text.begin() + static_cast<long>(size));
        DetectorScanner scanner(tables, path);
        Collect sink;
        scanner.scan(data.data(), data.size(), from, to, 0, sink);
        return sink.seen;
    };
    size_t compared = 0;
    size_t found = 0;
    for (size_t from = 0; from <= 64; ++from) {
        for (size_t to = from; to <= text.size(); ++to) {
            for (size_t ahead : {size_t{0}, size_t{1}, size_t{16}, size_t{17}, size_t{64},
                                 size_t{65}, size_t{200}}) {
                const size_t size = std::min(text.size(), to + ahead);
                const std::vector<Seen> scalar = findings(from, to, size, Path::kScalar);
                for (Path path : kVectorPaths) {
                    ASSERT_EQ(findings(from, to, size, path), scalar)
                        << nameOf(path) << ", from " << from << ", to " << to << ", size " << size;
                }
                ++compared;
                found += scalar.size();
            }
        }
    }
    std::vector<std::string> whole;
    for (const Seen& s : findings(0, text.size(), text.size(), Path::kAvx2)) {
        whole.push_back(s.text);
    }
    const std::vector<std::string> expected = {"4111111111111111",
                                               "GB82WEST12345698765432",
                                               "123-45-6789",
                                               "AKIAIOSFODNN7EXAMPLE",
                                               "alice@example.com",
                                               "4111-1111-1111-1111",
                                               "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",
                                               "123 45 6789",
                                               "4222222222222"};
    EXPECT_EQ(whole, expected);
    EXPECT_GT(found, compared);
}

}  // namespace
