#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/detect/DetectorKind.h"

namespace quarl_bench {

// A fixed mixed corpus for the engine's benchmarks: URL-encoded forms, JSON,
// multipart uploads (text and binary file parts), plain text and random
// binary, with secrets of every detector planted in the text kinds and
// framed by line breaks in the binary ones, and with near misses of each
// (Luhn-invalid numbers, timestamps, GUIDs, phone numbers, bad IBAN check
// digits, excluded SSN areas, short keys and tokens, public keys,
// JWT-looking text without a header). The same seed gives the same bytes
// everywhere, whichever compiler built it: every random draw is a statement
// or a sequenced operand of its own, never one of several operands whose
// order of evaluation a compiler may choose (clang and gcc differ there). The
// generator records what it planted.
class CorpusGenerator {
  public:
    struct Document {
        std::string contentType;
        std::string body;
    };
    struct Plant {
        size_t document;
        quarl_agent::DetectorKind kind;
        std::string value;  // as planted, before any encoding of the document
        bool secret;        // false: a near miss that must not be found
    };

    explicit CorpusGenerator(uint64_t seed);

    // Documents until their bodies reach `totalBytes`.
    void generate(size_t totalBytes);

    const std::vector<Document>& documents() const { return documents_; }
    const std::vector<Plant>& plants() const { return plants_; }
    size_t totalBytes() const { return totalBytes_; }

    // A value's canonical form, for comparing what was planted with what was
    // found: digits only for cards and SSNs, no spaces for IBANs, lower case
    // for e-mail, no white space (nor escaped line breaks) for private keys.
    static std::string canonical(quarl_agent::DetectorKind kind, const std::string& value);

  private:
    uint64_t next();
    uint64_t below(uint64_t n) { return next() % n; }
    std::string word();
    std::string sentence(size_t words);
    std::string randomBinary(size_t size);

    // A planted value: a secret or a near miss of `kind`.
    std::string secret(quarl_agent::DetectorKind kind);
    std::string secretCard();
    std::string secretIban();
    std::string secretGitHubToken();
    std::string nearMiss(quarl_agent::DetectorKind kind);
    std::string plant(size_t document, bool allowNearMiss);

    std::string form(size_t document, size_t size);
    std::string json(size_t document, size_t size);
    std::string multipart(size_t document, size_t size, const std::string& boundary);
    std::string text(size_t document, size_t size);
    std::string binary(size_t document, size_t size);

    uint64_t state_;
    std::vector<Document> documents_;
    std::vector<Plant> plants_;
    size_t totalBytes_ = 0;
};

}  // namespace quarl_bench
