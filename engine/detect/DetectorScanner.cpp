/*
 * Turns the enabled detectors and dictionaries into a 256-entry table of what each byte may start,
 * then walks a stream window by window, running matchers at marked bytes. scan drives two passes:
 * the first sends candidates through tryAt, and for token starts on to tryTokens, while the second
 * feeds the bytes to the dictionaries. Both hand their matches to report, which calls the sink.
 * Progress is kept as stream offsets, so it stays valid when the next window puts other bytes at
 * data[0].
 */
#include "engine/detect/DetectorScanner.h"

#include <algorithm>

#include "engine/detect/AwsKeyDetector.h"
#include "engine/detect/CardNumberDetector.h"
#include "engine/detect/CpuFeatures.h"
#include "engine/detect/EmailDetector.h"
#include "engine/detect/GitHubTokenDetector.h"
#include "engine/detect/IbanDetector.h"
#include "engine/detect/JwtDetector.h"
#include "engine/detect/PrivateKeyDetector.h"
#include "engine/detect/SsnDetector.h"
#include "engine/detect/TextClass.h"

#if QUARL_ENGINE_SSE2
#include "engine/detect/DetectorPrefilter.h"
#endif

namespace quarl_agent {

namespace {

bool has(DetectorMask mask, DetectorKind kind) {
    return (mask & detectorBit(kind)) != 0;
}

}  // namespace

DetectorScanner::Tables::Tables(DetectorMask detectors,
                                std::vector<const AhoCorasick*> dictionaries)
    : detectors_(detectors), dictionaries_(std::move(dictionaries)) {
    const auto mark = [this](int from, int to, uint8_t bit) {
        for (int c = from; c <= to; ++c) {
            action_[c] |= bit;
        }
    };
    // Cards and SSNs share one start bit and the card's limits, so tryTokens has to ask detectors_
    // which of the two is enabled.
    if (has(detectors_, DetectorKind::kCard) || has(detectors_, DetectorKind::kSsn)) {
        mark('0', '9', kStartDigit);
        maxMatchLength_ = std::max(maxMatchLength_, CardNumberDetector::kMaxLength);
        maxLookBehind_ = std::max(maxLookBehind_, CardNumberDetector::kMaxLookBehind);
    }
    if (has(detectors_, DetectorKind::kIban)) {
        mark('A', 'Z', kStartUpper);
        maxMatchLength_ = std::max(maxMatchLength_, IbanDetector::kMaxLength);
    }
    if (has(detectors_, DetectorKind::kAwsKey)) {
        // Without IBANs only 'A' gets this bit, and the other capitals cost no token attempt.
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
        // An address is tried from its '@', so only the '@' and the domain lie ahead: 253 + 1 =
        // 254 bytes. Behind it lie 64 local characters and one more byte, which shows whether the
        // local part runs on.
        maxMatchLength_ = std::max(maxMatchLength_, EmailDetector::kMaxDomain + 1);
        maxLookBehind_ = std::max(maxLookBehind_, EmailDetector::kMaxLocal + 1);
    }
    if (has(detectors_, DetectorKind::kPrivateKey)) {
        mark('-', '-', kDash);
        mark('P', 'P', kPutty);
        maxMatchLength_ = std::max(maxMatchLength_, PrivateKeyDetector::kMaxLength);
    }
    for (const AhoCorasick* d : dictionaries_) {
        // One byte ahead is enough here, because a word is found at its end and only the byte
        // after it is still needed.
        maxMatchLength_ = std::max(maxMatchLength_, size_t{1});
        maxLookBehind_ = std::max(maxLookBehind_, d->maxWordLength() + 1);
    }
    // 'B' stands for the capitals because 'A' may be marked for AWS keys alone and 'P' for private
    // keys alone.
    want_.digit = action_[static_cast<uint8_t>('0')] != 0;
    want_.upper = action_[static_cast<uint8_t>('B')] != 0;
    want_.a = action_[static_cast<uint8_t>('A')] != 0;
    want_.g = action_[static_cast<uint8_t>('g')] != 0;
    want_.e = action_[static_cast<uint8_t>('e')] != 0;
    want_.at = action_[static_cast<uint8_t>('@')] != 0;
    want_.dash = action_[static_cast<uint8_t>('-')] != 0;
    // Byte classes are compared, not detectors: cards without SSNs still mark the digits and can
    // give kEvery. That is enough, since tryTokens checks detectors_ wherever two detectors share
    // a bit.
    for (UsualSet set : {UsualSet::kEvery, UsualSet::kEveryButJwt}) {
        if (want_ == usualWants(set)) {
            usual_ = set;
        }
    }
    // Token checks look one byte behind their start.
    maxLookBehind_ = std::max(maxLookBehind_, size_t{2});
}

DetectorScanner::DetectorScanner(const Tables& tables, VectorPath path)
    : tables_(tables),
      detectors_(tables.detectors_),
      dictionaries_(tables.dictionaries_),
      action_(tables.action_),
      want_(tables.want_),
      usual_(tables.usual_),
      path_(QUARL_ENGINE_SSE2 ? CpuFeatures::supported(path) : VectorPath::kScalar),
      dictionaryStates_(tables.dictionaries_.size(), 0) {}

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

// Returns the match length, or 0, and sets `kind` only on a match. The caller has already checked
// the byte before i. A byte carries at most one of the four start bits, so the order of the
// branches does not matter.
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
        // With fewer than eight bytes left sep is 0, and the && stops before data[i + 6] is read.
        // "123-45-6" has '-' at 3 and 6 and digits at 4, 5 and 7, so it fits; "4111" has a digit
        // at 3 and does not.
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
        // AWS keys go first, so a start that matches one is not tried as an IBAN.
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
        // No has() check is needed: this bit is set for GitHub tokens alone.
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
        // Stored as a stream offset, so a later window can still skip starts inside this run.
        jwtRunEnd_ = base + runEnd;
        return n;
    }
    return 0;
}

size_t DetectorScanner::tryAt(const uint8_t* data, size_t size, size_t i, uint64_t base,
                              FindingSink& sink) {
    const uint8_t action = action_[data[i]];
    if (action & (kStartMask | kPutty)) {
        // A token may not begin in the middle of a word or number. At i == 0 no earlier byte is
        // held, and the start counts as a boundary.
        if (i == 0 || !TextClass::isAlnum(data[i - 1])) {
            DetectorKind kind = DetectorKind::kCard;
            size_t n = tryTokens(data, size, i, base, action, kind);
            // 'P' can open an IBAN as well as a PuTTY file, so this runs only after the token
            // attempt found nothing.
            if (n == 0 && (action & kPutty)) {
                kind = DetectorKind::kPrivateKey;
                n = PrivateKeyDetector::matchPuttyAt(data, i, size);
            }
            if (n != 0) {
                report(sink, kind, data, size, i, n, base);
                return i + n;
            }
        }
    } else if (action & kAt) {
        size_t start = 0;
        // For i = 100 this gives 35: 64 local characters from 36 to 99, plus the byte at 35. For i
        // up to 65 it is 0, which avoids wrapping below zero.
        const size_t lookBehind =
            i > EmailDetector::kMaxLocal + 1 ? i - EmailDetector::kMaxLocal - 1 : 0;
        const size_t n = EmailDetector::matchAround(data, lookBehind, i, size, start);
        // The local part is read backwards and may reach into the previous address. With
        // emailAfter_ at 9, an address starting at offset 2 is dropped, so reported addresses do
        // not overlap.
        if (n != 0 && base + start >= emailAfter_) {
            report(sink, DetectorKind::kEmail, data, size, start, n, base);
            emailAfter_ = base + start + n;
            // The match spans the '@', so this lies beyond i and the scan moves forward, although
            // the finding starts before i.
            return start + n;
        }
    } else if ((action & kDash) && (i == 0 || data[i - 1] != '-')) {
        // Only the first dash of a run gets here, so a long line of dashes costs one attempt, not
        // one per dash.
        const size_t n = PrivateKeyDetector::matchAt(data, i, size);
        if (n != 0) {
            report(sink, DetectorKind::kPrivateKey, data, size, i, n, base);
            return i + n;
        }
    }
    return i + 1;
}

#if QUARL_ENGINE_SSE2
template <DetectorScanner::UsualSet kSet>
size_t DetectorScanner::scanBlocks(const uint8_t* data, size_t size, size_t i, size_t to,
                                   uint64_t base, FindingSink& sink) {
    constexpr Wants kUsual = usualWants(kSet);
    // usualWants(kNone) is all false and would find nothing, so that case reads the real classes
    // from want_.
    const Wants want = kSet == UsualSet::kNone ? want_ : kUsual;
    return prefilterScan<PrefilterSse2>(
        want, data, size, i, to, [&](size_t pos) { return tryAt(data, size, pos, base, sink); });
}

#endif

void DetectorScanner::restartStream() {
    // Left at an old value such as 5000, this would make scan pass over the opening bytes of a new
    // stream whose offsets begin again at 0.
    resumeAt_ = 0;
    keywordsAt_ = 0;
    // A state kept from the old stream could complete a word begun there with bytes of the new
    // one.
    dictionaryStates_.assign(dictionaries_.size(), 0);
}

void DetectorScanner::scan(const uint8_t* data, size_t size, size_t from, size_t to, uint64_t base,
                           FindingSink& sink) {
    size_t i = from;
    // An earlier match may have run past its window. With base 1000 and resumeAt_ 1010, a scan
    // from 0 begins at 10; if the match covers this whole range too, i becomes `to`.
    if (base + i < resumeAt_) {
        i = static_cast<size_t>(std::min<uint64_t>(resumeAt_ - base, to));
    }
#if QUARL_ENGINE_SSE2
    // Position 0 has no byte before it and is handled alone, so the block scans begin at 1 or
    // later.
    if (i == 0 && i < to) {
        i = action_[data[0]] != 0 ? tryAt(data, size, 0, base, sink) : 1;
    }
    if (path_ == VectorPath::kAvx2) {
        i = scanBlocksAvx2(usual_, data, size, i, to, base, sink);
    } else if (path_ == VectorPath::kSse2) {
        switch (usual_) {
            case UsualSet::kEvery:
                i = scanBlocks<UsualSet::kEvery>(data, size, i, to, base, sink);
                break;
            case UsualSet::kEveryButJwt:
                i = scanBlocks<UsualSet::kEveryButJwt>(data, size, i, to, base, sink);
                break;
            case UsualSet::kNone:
                i = scanBlocks<UsualSet::kNone>(data, size, i, to, base, sink);
                break;
        }
    }
#endif
    // Finishes the starts the block scan left over, or does the whole range on the scalar path. i
    // may already be past `to` after a long match.
    while (i < to) {
        i = action_[data[i]] != 0 ? tryAt(data, size, i, base, sink) : i + 1;
    }
    // The max matters when i was cut to `to`: with resumeAt_ 1500, base 1000 and `to` 200, base +
    // i is only 1200, and the rest of the match must still be skipped.
    resumeAt_ = std::max(resumeAt_, base + i);

    // The dictionaries run over every byte, carrying their state between
    // windows; a match is reported once its following byte is known.
    const size_t keywordFrom =
        keywordsAt_ > base ? static_cast<size_t>(std::min<uint64_t>(keywordsAt_ - base, to)) : from;
    // Token matches do not move keywordFrom, so words inside them are found too. Windows may
    // overlap: with keywordsAt_ 1064 and base 1032 the run starts at 32, as feeding a byte twice
    // would upset the carried state.
    for (size_t d = 0; d < dictionaries_.size(); ++d) {
        const AhoCorasick& dict = *dictionaries_[d];
        dictionaryStates_[d] =
            dict.run(data, keywordFrom, to, dictionaryStates_[d], [&](uint32_t word, size_t end) {
                const size_t length = dict.wordLength(word);
                // The carried state can complete a word begun in an earlier window. If its start
                // is no longer held, say end 3 and length 5, end - length would wrap, so the
                // length is tested first.
                if (end >= length && dict.isWholeWordAt(word, data, 0, end, size)) {
                    report(sink, DetectorKind::kKeywords, data, size, end - length, length, base,
                           static_cast<uint32_t>(d), word);
                }
            });
    }
    keywordsAt_ = base + to;
}

}  // namespace quarl_agent
