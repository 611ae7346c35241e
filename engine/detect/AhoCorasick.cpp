/*
 * Compiles a word list into one state table that finds all the words together, ignoring ASCII
 * case, and filters the hits by word boundaries. The constructor groups bytes into classes to keep
 * table rows short, builds a trie over them and completes it breadth-first, each stage relying on
 * the one before. The searches only read the finished tables: run() reports hits and
 * isWholeWordAt() accepts or rejects them.
 */
#include "engine/detect/AhoCorasick.h"

#include <algorithm>
#include <deque>

namespace quarl_agent {

AhoCorasick::AhoCorasick(const std::vector<std::string>& words) {
    // Byte classes: one per distinct folded byte of the words.
    for (const std::string& w : words) {
        for (char ch : w) {
            const uint8_t c = TextClass::lower(static_cast<uint8_t>(ch));
            if (classOf_[c] == 0) {
                classOf_[c] = static_cast<uint8_t>(classCount_++);
            }
        }
    }
    // Capitals share the class of their small letters, so bytes can be looked up unfolded, as the
    // trie loop below already does.
    for (int c = 'A'; c <= 'Z'; ++c) {
        classOf_[c] = classOf_[c + 32];
    }
    // The trie, as a goto table with 0 for "no edge".
    std::vector<uint32_t> go(classCount_, 0);
    // ends[s] lists the words that finish in state s. It starts with the root alone, and its size
    // doubles as the number of the next new state.
    std::vector<std::vector<uint32_t>> ends(1);
    for (const std::string& w : words) {
        if (w.empty()) {
            continue;
        }
        // Indexes count non-empty words only: in {"a", "", "b"}, "b" gets index 1. A word listed
        // twice gets two indexes that end in the same state.
        const uint32_t index = static_cast<uint32_t>(lengths_.size());
        lengths_.push_back(w.size());
        firstByte_.push_back(TextClass::lower(static_cast<uint8_t>(w.front())));
        lastByte_.push_back(TextClass::lower(static_cast<uint8_t>(w.back())));
        maxLength_ = std::max(maxLength_, w.size());
        uint32_t state = 0;
        for (char ch : w) {
            const uint8_t cls = classOf_[static_cast<uint8_t>(ch)];
            uint32_t& edge = go[state * classCount_ + cls];
            if (edge == 0) {
                edge = static_cast<uint32_t>(ends.size());
                ends.emplace_back();
                go.resize(go.size() + classCount_, 0);
            }
            // Read from go again, because the resize above may have left the reference edge
            // dangling.
            state = go[state * classCount_ + cls];
        }
        ends[state].push_back(index);
    }
    // Breadth-first: failure links turn the goto table into a full DFA, and
    // each state's outputs take in those of its failure state.
    const size_t states = ends.size();
    next_.assign(states * classCount_, 0);
    std::vector<uint32_t> fail(states, 0);
    std::deque<uint32_t> queue;
    // At the root a missing edge stays 0, so an unmatched byte remains at the root. The states one
    // step down keep the root as their failure state.
    for (size_t cls = 0; cls < classCount_; ++cls) {
        const uint32_t t = go[cls];
        next_[cls] = t;
        if (t != 0) {
            queue.push_back(t);
        }
    }
    std::vector<std::vector<uint32_t>> outputs(states);
    while (!queue.empty()) {
        const uint32_t s = queue.front();
        queue.pop_front();
        outputs[s] = ends[s];
        // fail[s] is shallower than s, so the queue has already completed its outputs. With "she"
        // and "he", the state that ends "she" also reports "he".
        for (uint32_t w : outputs[fail[s]]) {
            outputs[s].push_back(w);
        }
        for (size_t cls = 0; cls < classCount_; ++cls) {
            const uint32_t t = go[s * classCount_ + cls];
            if (t != 0) {
                fail[t] = next_[fail[s] * classCount_ + cls];
                next_[s * classCount_ + cls] = t;
                queue.push_back(t);
            } else {
                // A missing edge borrows the failure state's finished row, so matching never has
                // to walk failure links. With "ab" and "bc", reading c after "ab" goes straight to
                // the end of "bc".
                next_[s * classCount_ + cls] = next_[fail[s] * classCount_ + cls];
            }
        }
    }
    outputStart_.resize(states);
    outputCount_.resize(states);
    // Flattens the lists into one array, where state s owns outputCount_[s] entries from
    // outputStart_[s].
    for (size_t s = 0; s < states; ++s) {
        outputStart_[s] = static_cast<uint32_t>(outputs_.size());
        outputCount_[s] = static_cast<uint32_t>(outputs[s].size());
        outputs_.insert(outputs_.end(), outputs[s].begin(), outputs[s].end());
    }
}

// begin and end count as boundaries, and no byte outside them is read. A side is checked only if
// the word's own byte there is a word byte, so a word that ends in punctuation may be followed by
// anything.
bool AhoCorasick::isWholeWordAt(size_t word, const uint8_t* data, size_t begin, size_t matchEnd,
                                size_t end) const {
    const size_t start = matchEnd - lengths_[word];
    if (start > begin && isWordByte(firstByte_[word]) && isWordByte(data[start - 1])) {
        return false;
    }
    if (matchEnd < end && isWordByte(lastByte_[word]) && isWordByte(data[matchEnd])) {
        return false;
    }
    return true;
}

bool AhoCorasick::containsWholeWord(const uint8_t* data, size_t from, size_t to) const {
    size_t start = 0;
    size_t end = 0;
    // from is also passed as begin, so the byte before it is not consulted.
    return findWholeWord(data, from, from, to, start, end);
}

// begin may lie before from to give the left boundary check its context, while a match itself must
// start at or after from. The first accepted hit is kept and later ones are ignored; start and end
// stay untouched when nothing is found.
bool AhoCorasick::findWholeWord(const uint8_t* data, size_t begin, size_t from, size_t to,
                                size_t& start, size_t& end) const {
    bool found = false;
    run(data, from, to, 0, [&](uint32_t word, size_t matchEnd) {
        if (!found && matchEnd >= from + lengths_[word] &&
            isWholeWordAt(word, data, begin, matchEnd, to)) {
            found = true;
            start = matchEnd - lengths_[word];
            end = matchEnd;
        }
    });
    return found;
}

}  // namespace quarl_agent
