#include "agent/engine/DetectorScanner.h"

#include <algorithm>

#include "agent/engine/AwsKeyDetector.h"
#include "agent/engine/CardNumberDetector.h"
#include "agent/engine/EmailDetector.h"
#include "agent/engine/GitHubTokenDetector.h"
#include "agent/engine/IbanDetector.h"
#include "agent/engine/JwtDetector.h"
#include "agent/engine/PrivateKeyDetector.h"
#include "agent/engine/SsnDetector.h"
#include "agent/engine/TextClass.h"

namespace quarl_agent {

namespace {

bool has(DetectorMask mask, DetectorKind kind) {
    return (mask & detectorBit(kind)) != 0;
}

}  // namespace

DetectorScanner::DetectorScanner(DetectorMask detectors,
                                 std::vector<const AhoCorasick*> dictionaries)
    : detectors_(detectors), dictionaries_(std::move(dictionaries)) {
    dictionaryStates_.assign(dictionaries_.size(), 0);
    const auto mark = [this](int from, int to, uint8_t bit) {
        for (int c = from; c <= to; ++c) {
            action_[c] |= bit;
        }
    };
    if (has(detectors_, DetectorKind::kCard) || has(detectors_, DetectorKind::kSsn)) {
        mark('0', '9', kStartDigit);
        maxMatchLength_ = std::max(maxMatchLength_, CardNumberDetector::kMaxLength);
    }
    if (has(detectors_, DetectorKind::kIban)) {
        mark('A', 'Z', kStartUpper);
        maxMatchLength_ = std::max(maxMatchLength_, IbanDetector::kMaxLength);
    }
    if (has(detectors_, DetectorKind::kAwsKey)) {
        mark('A', 'A', kStartUpper);
        maxMatchLength_ = std::max(maxMatchLength_, AwsKeyDetector::kLength);
    }
    if (has(detectors_, DetectorKind::kGitHubToken)) {
        mark('g', 'g', kStartLowerG);
        maxMatchLength_ = std::max(maxMatchLength_, GitHubTokenDetector::kMaxLength);
    }
    if (has(detectors_, DetectorKind::kJwt)) {
        mark('e', 'e', kStartLowerE);
        maxMatchLength_ = std::max(maxMatchLength_, JwtDetector::kMaxLength);
    }
    if (has(detectors_, DetectorKind::kEmail)) {
        mark('@', '@', kAt);
        maxMatchLength_ = std::max(maxMatchLength_, EmailDetector::kMaxDomain + 1);
        maxLookBehind_ = std::max(maxLookBehind_, EmailDetector::kMaxLocal + 1);
    }
    if (has(detectors_, DetectorKind::kPrivateKey)) {
        mark('-', '-', kDash);
        maxMatchLength_ = std::max(maxMatchLength_, PrivateKeyDetector::kMaxLength);
    }
    for (const AhoCorasick* d : dictionaries_) {
        maxMatchLength_ = std::max(maxMatchLength_, size_t{1});
        maxLookBehind_ = std::max(maxLookBehind_, d->maxWordLength() + 1);
    }
    want_.digit = action_[static_cast<uint8_t>('0')] != 0;
    want_.upper = action_[static_cast<uint8_t>('B')] != 0;
    want_.a = action_[static_cast<uint8_t>('A')] != 0;
    want_.g = action_[static_cast<uint8_t>('g')] != 0;
    want_.e = action_[static_cast<uint8_t>('e')] != 0;
    want_.at = action_[static_cast<uint8_t>('@')] != 0;
    want_.dash = action_[static_cast<uint8_t>('-')] != 0;
    // Token checks look one byte behind their start.
    maxLookBehind_ = std::max(maxLookBehind_, size_t{2});
}

void DetectorScanner::report(FindingSink& sink, DetectorKind kind, const uint8_t* data, size_t size,
                             size_t start, size_t length, uint64_t base, uint32_t dictionary,
                             uint32_t word) const {
    Finding f;
    f.kind = kind;
    f.dictionary = dictionary;
    f.word = word;
    f.data = data;
    f.size = size;
    f.start = start;
    f.length = length;
    f.offset = base + start;
    sink.onFinding(f);
}

size_t DetectorScanner::tryTokens(const uint8_t* data, size_t size, size_t i, uint64_t base,
                                  uint8_t action, DetectorKind& kind) {
    size_t n = 0;
    if (action & kStartDigit) {
        // Both a card number and an SSN open with three digits.
        if (i + 2 >= size || !TextClass::isDigit(data[i + 1]) || !TextClass::isDigit(data[i + 2])) {
            return 0;
        }
        // Three digits, a separator, two digits and the same separator
        // before a digit: a group of two, which no card number has, so
        // only an SSN may start here.
        const uint8_t sep = i + 7 < size ? data[i + 3] : 0;
        const bool ssnShape = (sep == '-' || sep == ' ') && data[i + 6] == sep &&
                              TextClass::isDigit(data[i + 4]) && TextClass::isDigit(data[i + 5]) &&
                              TextClass::isDigit(data[i + 7]);
        if (!ssnShape && has(detectors_, DetectorKind::kCard) &&
            (n = CardNumberDetector::matchAt(data, 0, i, size)) != 0) {
            kind = DetectorKind::kCard;
            return n;
        }
        if (has(detectors_, DetectorKind::kSsn) &&
            (n = SsnDetector::matchAt(data, 0, i, size)) != 0) {
            kind = DetectorKind::kSsn;
            return n;
        }
        return 0;
    }
    if (action & kStartUpper) {
        if (data[i] == 'A' && has(detectors_, DetectorKind::kAwsKey) &&
            (n = AwsKeyDetector::matchAt(data, i, size)) != 0) {
            kind = DetectorKind::kAwsKey;
            return n;
        }
        if (has(detectors_, DetectorKind::kIban) &&
            (n = IbanDetector::matchAt(data, i, size)) != 0) {
            kind = DetectorKind::kIban;
            return n;
        }
        return 0;
    }
    if (action & kStartLowerG) {
        if ((n = GitHubTokenDetector::matchAt(data, i, size)) != 0) {
            kind = DetectorKind::kGitHubToken;
        }
        return n;
    }
    if (action & kStartLowerE) {
        // A start inside a run already read whose rest is longer than any
        // header cannot be a token.
        if (base + i < jwtRunEnd_ && jwtRunEnd_ - (base + i) > JwtDetector::kMaxHeader) {
            return 0;
        }
        size_t runEnd = i;
        if ((n = JwtDetector::matchAt(data, i, size, runEnd)) != 0) {
            kind = DetectorKind::kJwt;
        }
        jwtRunEnd_ = base + runEnd;
        return n;
    }
    return 0;
}

size_t DetectorScanner::tryAt(const uint8_t* data, size_t size, size_t i, uint64_t base,
                              FindingSink& sink) {
    const uint8_t action = action_[data[i]];
    if (action & kStartMask) {
        if (i == 0 || !TextClass::isAlnum(data[i - 1])) {
            DetectorKind kind = DetectorKind::kCard;
            const size_t n = tryTokens(data, size, i, base, action, kind);
            if (n != 0) {
                report(sink, kind, data, size, i, n, base);
                return i + n;
            }
        }
    } else if (action & kAt) {
        size_t start = 0;
        const size_t lookBehind =
            i > EmailDetector::kMaxLocal + 1 ? i - EmailDetector::kMaxLocal - 1 : 0;
        const size_t n = EmailDetector::matchAround(data, lookBehind, i, size, start);
        if (n != 0 && base + start >= emailAfter_) {
            report(sink, DetectorKind::kEmail, data, size, start, n, base);
            emailAfter_ = base + start + n;
            return start + n;
        }
    } else if ((action & kDash) && (i == 0 || data[i - 1] != '-')) {
        const size_t n = PrivateKeyDetector::matchAt(data, i, size);
        if (n != 0) {
            report(sink, DetectorKind::kPrivateKey, data, size, i, n, base);
            return i + n;
        }
    }
    return i + 1;
}

#if QUARL_ENGINE_SSE2
namespace {

// Bit j of the result is bit j + k of a: "the byte k further on is in the
// class". Bits past the 64th read as clear.
inline uint64_t after(uint64_t a, unsigned k) {
    return a >> k;
}

inline __m128i isDigit(__m128i v) {
    // (v - '0') + 0x80 is below 0x80 + 10 exactly when v is a digit.
    const __m128i t = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - '0')));
    return _mm_cmplt_epi8(t, _mm_set1_epi8(static_cast<char>(-128 + 10)));
}

inline __m128i isUpper(__m128i v) {
    const __m128i t = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - 'A')));
    return _mm_cmplt_epi8(t, _mm_set1_epi8(static_cast<char>(-128 + 26)));
}

inline __m128i isLetter(__m128i v) {
    return isUpper(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xDF))));
}

inline __m128i equals(__m128i v, uint8_t c) {
    return _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(c)));
}

inline uint64_t lanes(__m128i m) {
    return static_cast<uint32_t>(_mm_movemask_epi8(m));
}

// The four vectors of p[0, 64): bit j of a class mask is p[j].
struct Block {
    __m128i v[4];
    explicit Block(const uint8_t* p) {
        for (int k = 0; k < 4; ++k) {
            v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        }
    }
    template <typename Class>
    uint64_t all(Class inClass) const {
        return starts(inClass) | lanes(inClass(v[3])) << 48;
    }
    // Only bits [0, 48): for a class that is not looked at further on.
    template <typename Class>
    uint64_t starts(Class inClass) const {
        return lanes(inClass(v[0])) | lanes(inClass(v[1])) << 16 | lanes(inClass(v[2])) << 32;
    }
};

constexpr uint64_t kBlockStarts = (uint64_t{1} << 48) - 1;

// The token starts of `starts` that follow a byte that is no letter or
// digit, with the other `hits`, limited to the block's starts.
inline uint64_t finishCandidates(const Block& b, const uint8_t* p, uint64_t starts, uint64_t hits,
                                 uint64_t digit, bool haveDigit) {
    if (starts != 0) {
        const uint64_t digits = haveDigit ? digit : b.starts(isDigit);
        const uint64_t alnum = digits | b.starts(isLetter);
        hits |= starts & ~(alnum << 1 | uint64_t{TextClass::isAlnum(p[-1])});
    }
    return hits & kBlockStarts;
}

}  // namespace

// The starts among data[i, i + 48) where tryAt may find something, as bits:
// a byte that can start an enabled token, with the bytes after it that the
// token needs, after a byte that is no letter or digit; or an '@', or the
// first of two or more dashes, when their detectors are on. Reads
// data[i - 1, i + 64), so that every start has 16 bytes after it in the
// masks; needs i >= 1.
__attribute__((always_inline)) inline uint64_t DetectorScanner::candidates(const Wants& want,
                                                                           const uint8_t* p) {
    const Block b(p);
    uint64_t starts = 0;
    uint64_t digit = 0;
    if (want.digit || want.upper) {
        digit = b.all(isDigit);
    }
    if (want.digit) {
        // A card number is 12 or more digits unbroken, or a first group of
        // 3 to 8 digits and then a space or dash before a digit; an SSN
        // opens with 3 digits, a space or dash and a digit.
        const uint64_t d2 = digit & after(digit, 1);
        const uint64_t d3 = d2 & after(digit, 2);
        if (d3 != 0) {
            const uint64_t d4 = d2 & after(d2, 2);
            const uint64_t d8 = d4 & after(d4, 4);
            const uint64_t d12 = d8 & after(d4, 8);
            // A split is a separator before a digit: the separators' mask is
            // taken only where some byte that is no digit, before a digit,
            // lies 3 to 8 bytes after a start.
            const auto split38 = [](uint64_t split) {
                const uint64_t split01 = split | after(split, 1);
                const uint64_t split03 = split01 | after(split01, 2);
                return after(split03, 3) | after(split01, 7);
            };
            const uint64_t gap = ~digit & after(digit, 1);
            if ((d3 & split38(gap)) != 0) {
                const uint64_t separator =
                    b.all([](__m128i v) { return _mm_or_si128(equals(v, ' '), equals(v, '-')); });
                starts |= d3 & (d12 | split38(separator & after(digit, 1)));
            } else {
                starts |= d3 & d12;
            }
        }
    }
    if (want.upper || want.a) {
        // Capitals are common in text: their mask is taken every time, the
        // 'A' of an AWS key only where four capitals run.
        const uint64_t upper = b.all(isUpper);
        if (want.upper) {  // an IBAN: two letters, two digits
            starts |= upper & after(upper, 1) & after(digit, 2) & after(digit, 3);
        }
        if (want.a) {  // an AWS key: 'A' and three more letters
            const uint64_t upper4 = upper & after(upper, 1) & after(upper, 2) & after(upper, 3);
            if (upper4 != 0) {
                starts |= b.starts([](__m128i v) { return equals(v, 'A'); }) & upper4;
            }
        }
    }
    // The other starts need bytes that are rare in most text: "gh", "ey",
    // '@' or '-'. One test over the block skips them all.
    if (!(want.g || want.e || want.at || want.dash)) {
        return finishCandidates(b, p, starts, 0, digit, want.digit || want.upper);
    }
    __m128i rare = _mm_setzero_si128();
    for (int k = 0; k < 3; ++k) {
        const __m128i v = b.v[k];
        if (want.g || want.e) {
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k + 1));
            if (want.g) {
                rare = _mm_or_si128(rare, _mm_and_si128(equals(v, 'g'), equals(next, 'h')));
            }
            if (want.e) {
                rare = _mm_or_si128(rare, _mm_and_si128(equals(v, 'e'), equals(next, 'y')));
            }
        }
        if (want.at) {
            rare = _mm_or_si128(rare, equals(v, '@'));
        }
        if (want.dash) {
            rare = _mm_or_si128(rare, equals(v, '-'));
        }
    }
    uint64_t hits = 0;
    if (_mm_movemask_epi8(rare) != 0) {
        if (want.g) {  // "gh"
            starts |= b.starts([](__m128i v) { return equals(v, 'g'); }) &
                      after(b.all([](__m128i v) { return equals(v, 'h'); }), 1);
        }
        if (want.e) {  // "eyJ"
            starts |= b.starts([](__m128i v) { return equals(v, 'e'); }) &
                      after(b.all([](__m128i v) { return equals(v, 'y'); }), 1) &
                      after(b.all([](__m128i v) { return equals(v, 'J'); }), 2);
        }
        if (want.at) {
            hits |= b.starts([](__m128i v) { return equals(v, '@'); });
        }
        if (want.dash) {
            // A block opens with five dashes: only the first of a run counts.
            const uint64_t dash = b.all([](__m128i v) { return equals(v, '-'); });
            hits |= dash & after(dash, 1) & ~(dash << 1 | uint64_t{p[-1] == '-'});
        }
    }
    return finishCandidates(b, p, starts, hits, digit, want.digit || want.upper);
}

#endif

void DetectorScanner::scan(const uint8_t* data, size_t size, size_t from, size_t to, uint64_t base,
                           FindingSink& sink) {
    size_t i = from;
    if (base + i < resumeAt_) {
        i = static_cast<size_t>(std::min<uint64_t>(resumeAt_ - base, to));
    }
#if QUARL_ENGINE_SSE2
    // Forty-eight positions at a time, their classes as bit masks, so that
    // one branch decides whether any candidate is there; only candidates
    // reach the detectors.
    constexpr size_t kLanes = 48;
    constexpr size_t kReads = 64;
    const Wants want = want_;
    if (i == 0 && i < to) {
        i = action_[data[0]] != 0 ? tryAt(data, size, 0, base, sink) : 1;
    }
    while (i + kLanes <= to && i + kReads <= size && !scalarOnly_) {
        uint64_t mask = candidates(want, data + i);
        const size_t blockEnd = i + kLanes;
        size_t next = i;
        while (mask != 0) {
            const size_t pos = i + static_cast<size_t>(__builtin_ctzll(mask));
            mask &= mask - 1;
            if (pos >= next) {
                next = tryAt(data, size, pos, base, sink);
            }
        }
        i = std::max(blockEnd, next);
    }
#endif
    while (i < to) {
        i = action_[data[i]] != 0 ? tryAt(data, size, i, base, sink) : i + 1;
    }
    resumeAt_ = std::max(resumeAt_, base + i);

    // The dictionaries run over every byte, carrying their state between
    // windows; a match is reported once its following byte is known.
    const size_t keywordFrom =
        keywordsAt_ > base ? static_cast<size_t>(std::min<uint64_t>(keywordsAt_ - base, to)) : from;
    for (size_t d = 0; d < dictionaries_.size(); ++d) {
        const AhoCorasick& dict = *dictionaries_[d];
        dictionaryStates_[d] =
            dict.run(data, keywordFrom, to, dictionaryStates_[d], [&](uint32_t word, size_t end) {
                const size_t length = dict.wordLength(word);
                if (end >= length && dict.isWholeWordAt(word, data, 0, end, size)) {
                    report(sink, DetectorKind::kKeywords, data, size, end - length, length, base,
                           static_cast<uint32_t>(d), word);
                }
            });
    }
    keywordsAt_ = base + to;
}

}  // namespace quarl_agent
