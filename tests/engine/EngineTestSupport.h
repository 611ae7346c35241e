#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ScanRequest.h"
#include "engine/decode/ByteSink.h"
#include "engine/detect/DetectorKind.h"
#include "engine/detect/Finding.h"
#include "engine/policy/Decision.h"

namespace quarl_agent {
class PolicyEngine;
}

namespace quarl_agent_test {

// Collects what a decoder writes.
class StringSink : public quarl_agent::ByteSink {
  public:
    void write(const uint8_t* data, size_t size) override {
        text.append(reinterpret_cast<const char*>(data), size);
    }
    void finish() override { ++finishes; }

    std::string text;
    int finishes = 0;
};

// A finding as the tests compare them: kind, decoded offset and text.
struct SeenFinding {
    quarl_agent::DetectorKind kind;
    uint64_t offset;
    std::string text;
    bool operator==(const SeenFinding& o) const {
        return kind == o.kind && offset == o.offset && text == o.text;
    }
};

// Collects the findings that reach it, in order.
class FindingCollector : public quarl_agent::FindingSink {
  public:
    void onFinding(const quarl_agent::Finding& f) override {
        seen.push_back({f.kind, f.offset,
                        std::string(reinterpret_cast<const char*>(f.data + f.start), f.length)});
    }
    std::vector<SeenFinding> seen;
};

// The texts that the detectors of `mask` find in `text`, fed in chunks of
// `chunk` bytes (0: in one piece) through a scan window with a small block,
// so that windows turn over inside the text.
std::vector<std::string> findAll(quarl_agent::DetectorMask mask, std::string_view text,
                                 size_t chunk = 0);
// The same for one detector, with the offsets of the matches.
struct Found {
    uint64_t offset;
    std::string text;
    bool operator==(const Found& o) const { return offset == o.offset && text == o.text; }
};
std::vector<Found> findWithOffsets(quarl_agent::DetectorMask mask, std::string_view text,
                                   size_t chunk, size_t blockBytes);

// Feeds `text` to `sink` in chunks of `chunk` bytes (0: one piece), then finishes.
void feed(quarl_agent::ByteSink& sink, std::string_view text, size_t chunk = 0);

// The decision on `content` (HTTP-DATA, or a bare body as `request` says),
// written in chunks of `chunk` bytes (0: one piece); a request without a
// session gets session S1, request 7, at 2026-12-24T00:00:00.123Z.
quarl_agent::Decision scanContent(const quarl_agent::PolicyEngine& engine, std::string_view content,
                                  quarl_agent::ScanRequest request = {}, size_t chunk = 0);

// gzip, zlib or raw deflate of `text` (windowBits as zlib takes them).
std::string compress(std::string_view text, int windowBits);
constexpr int kGzipBits = 31;
constexpr int kZlibBits = 15;
constexpr int kRawDeflateBits = -15;

// ASCII text in UTF-16, in either byte order, with or without its mark.
std::string utf16(std::string_view ascii, bool bigEndian, bool bom);

// Standard base64 with padding.
std::string base64(std::string_view bytes);

// A classic GitHub token: `prefix` ("ghp_"), the 30 characters of `random30`
// and their CRC32 in six base62 digits (0-9, A-Z, a-z), computed here with
// zlib apart from the engine's own check.
std::string classicGitHubToken(const std::string& prefix, const std::string& random30);

// The default policy's text, as committed in agent/policies/default.toml.
extern const char* const kDefaultPolicyText;
// That policy compiled, once.
std::shared_ptr<const quarl_agent::PolicyEngine> defaultEngine();

}  // namespace quarl_agent_test
