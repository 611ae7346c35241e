// The keyword automaton: overlapping words, letter case, whole words, and
// state carried across runs.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/detect/AhoCorasick.h"

namespace {

using quarl_agent::AhoCorasick;

// (word, end) of every whole-word match in one run.
std::vector<std::pair<size_t, size_t>> run(const AhoCorasick& ac, const std::string& text) {
    std::vector<std::pair<size_t, size_t>> out;
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    ac.run(data, 0, text.size(), 0, [&](uint32_t word, size_t end) {
        if (ac.isWholeWordAt(word, data, 0, end, text.size())) {
            out.emplace_back(word, end);
        }
    });
    return out;
}

TEST(AhoCorasickTest, FindsOverlappingWordsWithoutRegardToCase) {
    const AhoCorasick ac({"he", "she", "his", "hers", "she sells"});
    using M = std::vector<std::pair<size_t, size_t>>;
    EXPECT_EQ(run(ac, "SHE sells; his, hers. he"), (M{{1, 3}, {4, 9}, {2, 14}, {3, 20}, {0, 24}}));
    EXPECT_EQ(run(ac, "ushers ahead shes"), M{});  // inside words only
}

TEST(AhoCorasickTest, WordsWithPunctuationAtTheirEdgesMatchNextToWords) {
    const AhoCorasick ac({"-secret-", "a.b"});
    using M = std::vector<std::pair<size_t, size_t>>;
    EXPECT_EQ(run(ac, "x-secret-y a.b a.bc"), (M{{0, 9}, {1, 14}}));
}

TEST(AhoCorasickTest, CarriesStateAcrossRuns) {
    const AhoCorasick ac({"falcon"});
    const std::string text = "project falcon";
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    size_t found = 0;
    uint32_t state = ac.run(data, 0, 10, 0, [&](uint32_t, size_t) { ++found; });
    EXPECT_EQ(found, 0u);
    ac.run(data, 10, text.size(), state, [&](uint32_t, size_t end) {
        EXPECT_EQ(end, text.size());
        ++found;
    });
    EXPECT_EQ(found, 1u);
    EXPECT_TRUE(ac.containsWholeWord(data, 0, text.size()));
    EXPECT_FALSE(ac.containsWholeWord(data, 0, text.size() - 1));
}

}  // namespace
