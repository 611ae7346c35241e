#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/detect/TextClass.h"

namespace quarl_agent {

// Many words found at once in one pass over the text, without regard to
// ASCII letter case: an Aho-Corasick automaton compiled into a full
// transition table over byte classes (the bytes that occur in the words,
// folded to lower case, plus one class for every other byte). Time is linear
// in the text whatever the words; the table holds states x classes entries.
//
// Whole words: a match counts only when the bytes on either side of it are
// no word bytes (letters, digits, '_' and bytes of 0x80 and above), or
// when the word itself begins or ends there with a non-word byte.
//
// Built once, then const: run() may be called from many threads at once.
class AhoCorasick {
  public:
    // Empty words are ignored; words are folded to lower case.
    explicit AhoCorasick(const std::vector<std::string>& words);

    size_t wordCount() const { return lengths_.size(); }
    size_t wordLength(size_t word) const { return lengths_[word]; }
    size_t maxWordLength() const { return maxLength_; }
    bool empty() const { return lengths_.empty(); }

    // Runs over data[from, to) from `state` and returns the state after it.
    // For each word that ends at data[i - 1] calls onMatch(word, i); the
    // caller checks the word boundaries (see isWholeWordAt).
    template <typename OnMatch>
    uint32_t run(const uint8_t* data, size_t from, size_t to, uint32_t state,
                 OnMatch&& onMatch) const {
        const uint32_t* next = next_.data();
        const size_t classes = classCount_;
        for (size_t i = from; i < to; ++i) {
            state = next[state * classes + classOf_[data[i]]];
            if (outputCount_[state] != 0) {
                const uint32_t first = outputStart_[state];
                for (uint32_t k = 0; k < outputCount_[state]; ++k) {
                    onMatch(outputs_[first + k], i + 1);
                }
            }
        }
        return state;
    }

    // Whether the match of `word` ending at data[matchEnd - 1] is a whole
    // word, with data[begin, end) the bytes available around it.
    bool isWholeWordAt(size_t word, const uint8_t* data, size_t begin, size_t matchEnd,
                       size_t end) const;

    // Finds whether any word occurs as a whole word in data[from, to).
    bool containsWholeWord(const uint8_t* data, size_t from, size_t to) const;
    // The same, giving the first such match as data[start, end); only
    // matches that start at or after `from` are looked for, but the bytes
    // from `begin` on count for the word boundaries.
    bool findWholeWord(const uint8_t* data, size_t begin, size_t from, size_t to, size_t& start,
                       size_t& end) const;

    static bool isWordByte(uint8_t c) { return TextClass::isWord(c) || c == '_'; }

  private:
    uint8_t classOf_[256] = {};
    size_t classCount_ = 1;
    std::vector<uint32_t> next_;         // state * classCount_ + class -> state
    std::vector<uint32_t> outputStart_;  // per state: first index into outputs_
    std::vector<uint32_t> outputCount_;  // per state: number of words ending there
    std::vector<uint32_t> outputs_;      // word indexes
    std::vector<size_t> lengths_;        // per word
    std::vector<uint8_t> firstByte_;     // per word, folded
    std::vector<uint8_t> lastByte_;      // per word, folded
    size_t maxLength_ = 0;
};

}  // namespace quarl_agent
