#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/detect/AhoCorasick.h"
#include "engine/detect/CpuFeatures.h"
#include "engine/detect/DetectorKind.h"
#include "engine/detect/Finding.h"

#if defined(__SSE2__)
#define QUARL_ENGINE_SSE2 1
#else
#define QUARL_ENGINE_SSE2 0
#endif

namespace quarl_agent {

// Runs a set of detectors and keyword dictionaries over a stream that
// arrives as successive windows of one buffer (ScanWindow). Each call scans
// the match starts in [from, to) of data[0, size); a match may reach up to
// maxMatchLength() bytes past its start and read maxLookBehind() bytes
// before it, and the caller keeps that much around the range. One pass,
// linear in the bytes: every detector validates a candidate in time bounded
// by its own maximal length, and none looks at a byte twice except inside
// such a bound.
//
// The token detectors (cards, IBANs, SSNs, AWS keys, GitHub tokens, JWTs)
// and private keys do not overlap: after a match the scan goes on behind
// it, so digits inside an IBAN are not also taken for a card number.
//
// Two parts: Tables, what a set of detectors and dictionaries compiles to
// (built once, say per scope of a policy, immutable, shared by every scan on
// any thread), and the scanner itself, the state of one stream (small, made
// per scan, borrowing its tables). The vector path is chosen when a scanner
// is made; every path finds the same.
//
//   const DetectorScanner::Tables tables(detectors, dictionaries);  // once
//   DetectorScanner scanner(tables);                                // per stream
//   scanner.scan(data, size, from, to, base, sink);  ...
//
// A scanner is not thread-safe: one per stream. The tables and their
// dictionaries are borrowed and must outlive every scanner made from them.
class DetectorScanner {
  private:
    // What the byte at a candidate position may start, per enabled detector.
    static constexpr uint8_t kStartDigit = 1;   // card, SSN
    static constexpr uint8_t kStartUpper = 2;   // IBAN, AWS key
    static constexpr uint8_t kStartLowerG = 4;  // GitHub token
    static constexpr uint8_t kStartLowerE = 8;  // JWT
    static constexpr uint8_t kStartMask = 15;
    static constexpr uint8_t kAt = 16;     // e-mail
    static constexpr uint8_t kDash = 32;   // private key
    static constexpr uint8_t kPutty = 64;  // private key: a PuTTY key file's 'P'

    // The byte classes that action_ marks, for the vector scan; the scan
    // takes a copy of its own, which stays in registers across the calls
    // to the detectors.
    struct Wants {
        bool digit = false;
        bool upper = false;
        bool a = false;
        bool g = false;
        bool e = false;
        bool at = false;
        bool dash = false;
        constexpr bool operator==(const Wants& o) const {
            return digit == o.digit && upper == o.upper && a == o.a && g == o.g && e == o.e &&
                   at == o.at && dash == o.dash;
        }
    };
    // Detector sets for which the vector scan is compiled with its classes
    // known, so that the tests of what is wanted fold away: every detector,
    // and every one but JWTs (the default policy's). Any other set reads
    // them at run time.
    enum class UsualSet { kNone, kEvery, kEveryButJwt };
    static constexpr Wants usualWants(UsualSet set) {
        return set == UsualSet::kEvery         ? Wants{true, true, true, true, true, true, true}
               : set == UsualSet::kEveryButJwt ? Wants{true, true, true, true, false, true, true}
                                               : Wants{};
    }

  public:
    class Tables {
      public:
        Tables(DetectorMask detectors, std::vector<const AhoCorasick*> dictionaries);
        Tables(const Tables&) = delete;
        Tables& operator=(const Tables&) = delete;

        size_t maxMatchLength() const { return maxMatchLength_; }
        size_t maxLookBehind() const { return maxLookBehind_; }

      private:
        friend class DetectorScanner;

        DetectorMask detectors_;
        std::vector<const AhoCorasick*> dictionaries_;
        uint8_t action_[256] = {};
        Wants want_;
        UsualSet usual_ = UsualSet::kNone;
        size_t maxMatchLength_ = 0;
        size_t maxLookBehind_ = 0;
    };

    // `path` is clamped to what the processor runs (CpuFeatures::supported).
    explicit DetectorScanner(const Tables& tables, VectorPath path = CpuFeatures::bestVectorPath());

    size_t maxMatchLength() const { return tables_.maxMatchLength_; }
    size_t maxLookBehind() const { return tables_.maxLookBehind_; }
    VectorPath vectorPath() const { return path_; }

    // Forgets the stream scanned so far, for a new one whose offsets start
    // again (ScanWindow::restart).
    void restartStream();

    // `base` is the decoded-view offset of data[0].
    void scan(const uint8_t* data, size_t size, size_t from, size_t to, uint64_t base,
              FindingSink& sink);

  private:
    // Tries every enabled detector that data[i] may start; returns where
    // the scan goes on (past a match, else i + 1).
    size_t tryAt(const uint8_t* data, size_t size, size_t i, uint64_t base, FindingSink& sink);
#if QUARL_ENGINE_SSE2
    // The vector scan of the starts from i on; returns where the scalar
    // scan takes over. The AVX2 one is only called where the processor has
    // it.
    template <UsualSet kSet>
    size_t scanBlocks(const uint8_t* data, size_t size, size_t i, size_t to, uint64_t base,
                      FindingSink& sink);
    size_t scanBlocksAvx2(UsualSet set, const uint8_t* data, size_t size, size_t i, size_t to,
                          uint64_t base, FindingSink& sink);
#endif
    size_t tryTokens(const uint8_t* data, size_t size, size_t i, uint64_t base, uint8_t action,
                     DetectorKind& kind);
    void report(FindingSink& sink, DetectorKind kind, const uint8_t* data, size_t size,
                size_t start, size_t length, uint64_t base, uint32_t dictionary = 0,
                uint32_t word = 0) const;

    // The compiled part, and views of its fields under the names the scan
    // reads them by.
    const Tables& tables_;
    const DetectorMask detectors_;
    const std::vector<const AhoCorasick*>& dictionaries_;
    const uint8_t* const action_;
    const Wants& want_;
    const UsualSet usual_;
    const VectorPath path_;
    // The stream's state.
    std::vector<uint32_t> dictionaryStates_;
    uint64_t resumeAt_ = 0;    // decoded offset before which no token may start
    uint64_t emailAfter_ = 0;  // decoded offset of the end of the last address
    uint64_t keywordsAt_ = 0;  // decoded offset up to which the dictionaries ran
    uint64_t jwtRunEnd_ = 0;   // decoded offset where the last base64url run read ends
};

}  // namespace quarl_agent
