#include "tests/engine/EngineTestSupport.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>

#include "engine/PolicyEngine.h"
#include "engine/RequestScan.h"
#include "engine/detect/DetectorScanner.h"
#include "engine/detect/ScanWindow.h"

namespace quarl_agent_test {

using quarl_agent::DetectorScanner;
using quarl_agent::Finding;
using quarl_agent::FindingSink;
using quarl_agent::ScanWindow;

namespace {

class FoundSink : public FindingSink {
  public:
    void onFinding(const Finding& f) override {
        found.push_back(
            {f.offset, std::string(reinterpret_cast<const char*>(f.data + f.start), f.length)});
    }
    std::vector<Found> found;
};

}  // namespace

std::shared_ptr<const quarl_agent::PolicyEngine> defaultEngine() {
    static const auto engine = quarl_agent::PolicyEngine::load(kDefaultPolicyText, "default.toml");
    return engine;
}

quarl_agent::Decision scanContent(const quarl_agent::PolicyEngine& engine, std::string_view content,
                                  quarl_agent::ScanRequest request, size_t chunk) {
    if (request.session.empty()) {
        request.session = "S1";
        request.requestId = 7;
        request.timeMilliseconds = 1798070400123;  // 2026-12-24T00:00:00.123Z
    }
    auto s = engine.startScan(request);
    if (chunk == 0) {
        s->write(content);
    } else {
        for (size_t at = 0; at < content.size(); at += chunk) {
            s->write(content.substr(at, chunk));
        }
    }
    return s->finish();
}

void feed(quarl_agent::ByteSink& sink, std::string_view text, size_t chunk) {
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    if (chunk == 0) {
        sink.write(p, text.size());
    } else {
        for (size_t at = 0; at < text.size(); at += chunk) {
            sink.write(p + at, std::min(chunk, text.size() - at));
        }
    }
    sink.finish();
}

std::vector<Found> findWithOffsets(quarl_agent::DetectorMask mask, std::string_view text,
                                   size_t chunk, size_t blockBytes) {
    const DetectorScanner::Tables tables(mask, {});
    DetectorScanner scanner(tables);
    FoundSink sink;
    ScanWindow window(scanner, sink, scanner.maxLookBehind() + 8, scanner.maxMatchLength() + 8,
                      blockBytes);
    feed(window, text, chunk);
    return sink.found;
}

std::vector<std::string> findAll(quarl_agent::DetectorMask mask, std::string_view text,
                                 size_t chunk) {
    std::vector<std::string> out;
    for (const Found& f : findWithOffsets(mask, text, chunk, 64)) {
        out.push_back(f.text);
    }
    return out;
}

std::string utf16(std::string_view ascii, bool bigEndian, bool bom) {
    std::string out;
    if (bom) {
        out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    }
    for (char c : ascii) {
        out += bigEndian ? std::string(1, '\0') + c : std::string(1, c) + '\0';
    }
    return out;
}

std::string base64(std::string_view bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t k = 0; k < bytes.size(); k += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - k);
        uint32_t v = 0;
        for (size_t b = 0; b < 3; ++b) {
            v = v << 8 | (b < n ? static_cast<uint8_t>(bytes[k + b]) : 0);
        }
        for (size_t d = 0; d < 4; ++d) {
            out += d <= n ? kDigits[v >> (18 - 6 * d) & 63] : '=';
        }
    }
    return out;
}

std::string classicGitHubToken(const std::string& prefix, const std::string& random30) {
    static const char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(random30.data()),
                      static_cast<uInt>(random30.size()));
    std::string check(6, '0');
    for (size_t k = 6; k-- > 0 && crc != 0; crc /= 62) {
        check[k] = kDigits[crc % 62];
    }
    return prefix + random30 + check;
}

std::string compress(std::string_view text, int windowBits) {
    z_stream z{};
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("deflate");
    }
    out.resize(z.total_out);
    return out;
}

}  // namespace quarl_agent_test
