// Engine throughput and detection quality on a fixed generated corpus, next
// to GNU grep doing the nearest job on the same bytes in the same run.
//
//   engine_throughput [--corpus-mib N] [--runs R] [--work DIR]
//   engine_throughput --memory-bytes N       peak memory of one streamed scan
//   --show-false-positives N                 prints N of each detector's (generated data)
//   --decode-only                            only the decoding stage, R times
//   --scan-only                              only the engine's throughput, R times
//   --detect-only                            only the detectors' scan of the raw bodies, R times
//   --small-bodies                           per-request cost of 1 KiB bodies, R times
//   --sse2-only                              the SSE2 paths even where the processor has AVX2
//
// The corpus (seed fixed) is written to DIR/corpus.bin for grep, with the
// grep patterns in DIR/patterns.txt and what was planted in DIR/planted.tsv.
// Throughput: every document scanned as a request body of its type with the
// default policy, one thread, fed in 64 KiB chunks. grep: LC_ALL=C
// grep -a -E -o -f patterns.txt (every match printed, counted by wc -l), and
// grep -a -E -c for reference. Quality: a policy with every detector, the
// matches compared with the planted secrets and near misses.
//
// The Windows builds (run under Wine) have the engine-only modes: --scan-only,
// --decode-only, --detect-only and --memory-bytes; grep is not there.
#ifdef _WIN32
#include <windows.h>

#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench/engine/CorpusDigest.h"
#include "bench/engine/CorpusGenerator.h"
#include "engine/PolicyEngine.h"
#include "engine/RequestScan.h"
#include "engine/decode/BodyDecoder.h"
#include "engine/detect/CpuFeatures.h"
#include "engine/detect/DetectorScanner.h"
#include "engine/detect/Finding.h"
#include "engine/detect/ScanWindow.h"

namespace {

using quarl_agent::DetectorKind;
using quarl_agent::PolicyEngine;
using quarl_agent::ScanRequest;
using quarl_bench::CorpusGenerator;

constexpr uint64_t kSeed = 20261222;
constexpr size_t kChunkBytes = 64 * 1024;

// The path every engine, scanner and decoder of the run takes (--sse2-only).
quarl_agent::VectorPath vectorPath = quarl_agent::CpuFeatures::bestVectorPath();

// The card, AWS key, GitHub token and private key patterns of the default
// policy, as nearly as an extended regular expression can say them.
const char kGrepPatterns[] =
    "\\b[2-6][0-9]{3}([ -]?[0-9]{4}){2}[ -]?[0-9]{1,7}\\b\n"
    "\\b3[47][0-9]{2}[ -]?[0-9]{6}[ -]?[0-9]{5}\\b\n"
    "\\b(AKIA|ASIA|ABIA|ACCA)[A-Z2-7]{16}\\b\n"
    "\\bgh[pousr]_[A-Za-z0-9]{36}\\b\n"
    "\\bgithub_pat_[A-Za-z0-9]{22}_[A-Za-z0-9]{59}\\b\n"
    "-----BEGIN [A-Z ]*PRIVATE KEY-----\n";

const char kAllDetectorsPolicy[] = R"(
[[rules]]
id = "card"
detector = "card"
action = "report"
[[rules]]
id = "iban"
detector = "iban"
action = "report"
[[rules]]
id = "ssn"
detector = "ssn"
action = "report"
[[rules]]
id = "email"
detector = "email"
action = "report"
[[rules]]
id = "private-key"
detector = "private-key"
action = "report"
[[rules]]
id = "aws-key"
detector = "aws-key"
action = "report"
[[rules]]
id = "github-token"
detector = "github-token"
action = "report"
[[rules]]
id = "jwt"
detector = "jwt"
action = "report"
)";

double seconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a shell command; returns its standard output (nothing on Windows,
// where the modes that run grep are not offered).
std::string run(const std::string& command) {
    std::string out;
#ifdef _WIN32
    (void)command;
#else
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) {
        out.append(buffer, n);
    }
    pclose(p);
#endif
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

// Seconds and bytes per content type of the last scanAll.
std::map<std::string, std::pair<double, size_t>> perType;

uint64_t scanAll(const PolicyEngine& engine, const CorpusGenerator& corpus,
                 quarl_agent::RuleEvaluator::Observer observer = nullptr) {
    uint64_t fired = 0;
    perType.clear();
    for (const auto& d : corpus.documents()) {
        const auto start = std::chrono::steady_clock::now();
        ScanRequest request;
        request.input = ScanRequest::Input::kBody;
        request.contentType = d.contentType;
        request.method = "POST";
        request.url = "https://upload.example/in";
        auto scan = engine.startScan(request);
        if (observer) {
            scan->setObserverForTesting(observer);
        }
        const auto* p = reinterpret_cast<const uint8_t*>(d.body.data());
        for (size_t at = 0; at < d.body.size(); at += kChunkBytes) {
            scan->write(p + at, std::min(kChunkBytes, d.body.size() - at));
        }
        fired += scan->finish().rules.size();
        auto& t = perType[d.contentType.substr(0, d.contentType.find(';'))];
        t.first += seconds(start);
        t.second += d.body.size();
    }
    return fired;
}

// Counts what reaches it, reading one byte of each write, so that nothing
// before it can be optimised away.
class CountingSink : public quarl_agent::ByteSink {
  public:
    void write(const uint8_t* data, size_t size) override {
        bytes += size;
        check += size > 0 ? data[size - 1] : 0;
    }
    void finish() override {}
    uint64_t bytes = 0;
    uint64_t check = 0;
};

// The decoding stage alone, per content type: every document through its
// body decoders into a sink that only counts, next to a copy of the same
// bytes in the same chunks (the floor of any stage that emits them).
void decodeStage(const CorpusGenerator& corpus) {
    std::map<std::string, std::pair<double, size_t>> decodeTime;
    std::map<std::string, std::pair<double, uint64_t>> copyTime;
    std::vector<uint8_t> copy(kChunkBytes);
    for (const auto& d : corpus.documents()) {
        const std::string type = d.contentType.substr(0, d.contentType.find(';'));
        const auto* p = reinterpret_cast<const uint8_t*>(d.body.data());
        auto start = std::chrono::steady_clock::now();
        CountingSink sink;
        quarl_agent::DecodeBudget budget{quarl_agent::DecodeLimits{}};
        {
            quarl_agent::BodyDecoder decoder(d.contentType, "", sink, budget, 0, {}, vectorPath);
            for (size_t at = 0; at < d.body.size(); at += kChunkBytes) {
                decoder.write(p + at, std::min(kChunkBytes, d.body.size() - at));
            }
            decoder.finish();
        }
        auto& t = decodeTime[type];
        t.first += seconds(start);
        t.second += d.body.size();
        start = std::chrono::steady_clock::now();
        CountingSink copied;
        for (size_t at = 0; at < d.body.size(); at += kChunkBytes) {
            const size_t n = std::min(kChunkBytes, d.body.size() - at);
            std::memcpy(copy.data(), p + at, n);
            copied.write(copy.data(), n);
        }
        auto& c = copyTime[type];
        c.first += seconds(start);
        c.second += copied.check + sink.check;  // kept live
    }
    std::printf("  decoding alone by content type (MB/s; copy of the same bytes; ratio):");
    for (const auto& [type, t] : decodeTime) {
        const double decode = t.second / 1e6 / t.first;
        const double copyRate = t.second / 1e6 / copyTime[type].first;
        std::printf(" %s %.0f, %.0f, %.2f;", type.c_str(), decode, copyRate, copyRate / decode);
    }
    std::printf("\n");
}

class CountingFindings : public quarl_agent::FindingSink {
  public:
    void onFinding(const quarl_agent::Finding&) override { ++count; }
    uint64_t count = 0;
};

// The detectors' stage alone, per content type: every document's raw bytes
// (not decoded) through a scan window and the scanner with the default
// policy's detectors, in the same chunks.
void detectStage(const CorpusGenerator& corpus, int run) {
    using quarl_agent::detectorBit;
    const quarl_agent::DetectorMask mask =
        detectorBit(DetectorKind::kCard) | detectorBit(DetectorKind::kIban) |
        detectorBit(DetectorKind::kSsn) | detectorBit(DetectorKind::kPrivateKey) |
        detectorBit(DetectorKind::kAwsKey) | detectorBit(DetectorKind::kGitHubToken) |
        detectorBit(DetectorKind::kEmail);
    const quarl_agent::DetectorScanner::Tables tables(mask, {});
    std::map<std::string, std::pair<double, size_t>> detectTime;
    CountingFindings findings;
    double total = 0;
    for (const auto& d : corpus.documents()) {
        const auto* p = reinterpret_cast<const uint8_t*>(d.body.data());
        const auto start = std::chrono::steady_clock::now();
        {
            quarl_agent::DetectorScanner scanner(tables, vectorPath);
            quarl_agent::ScanWindow window(scanner, findings, scanner.maxLookBehind(),
                                           scanner.maxMatchLength());
            for (size_t at = 0; at < d.body.size(); at += kChunkBytes) {
                window.write(p + at, std::min(kChunkBytes, d.body.size() - at));
            }
            window.finish();
        }
        const double s = seconds(start);
        total += s;
        auto& t = detectTime[d.contentType.substr(0, d.contentType.find(';'))];
        t.first += s;
        t.second += d.body.size();
    }
    std::printf("  run %d: detectors %.0f MB/s (%llu findings);", run,
                corpus.totalBytes() / 1e6 / total, static_cast<unsigned long long>(findings.count));
    for (const auto& [type, t] : detectTime) {
        std::printf(" %s %.0f;", type.c_str(), t.second / 1e6 / t.first);
    }
    std::printf("\n");
}

long peakRssKiB() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<long>(counters.PeakWorkingSetSize / 1024);
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#endif
}

// Seconds to scan `body` once as one request of this type.
double timeOne(const PolicyEngine& engine, const std::string& type, const std::string& body) {
    ScanRequest request;
    request.input = ScanRequest::Input::kBody;
    request.contentType = type;
    const auto start = std::chrono::steady_clock::now();
    auto scan = engine.startScan(request);
    for (size_t at = 0; at < body.size(); at += kChunkBytes) {
        scan->write(reinterpret_cast<const uint8_t*>(body.data()) + at,
                    std::min(kChunkBytes, body.size() - at));
    }
    scan->finish();
    return seconds(start);
}

std::string repeated(const std::string& unit, size_t bytes) {
    std::string s;
    s.reserve(bytes + unit.size());
    while (s.size() < bytes) {
        s += unit;
    }
    return s;
}

// The per-request cost where the body is small and set-up dominates: many
// requests of a 1 KiB body each (plain text, a form, JSON, with an ordinary
// URL and two headers), as an agent sees page traffic. Prints the mean
// microseconds per request of each run, and a copy of the same bytes.
void smallBodies(const PolicyEngine& engine, int runs) {
    constexpr size_t kBodyBytes = 1024;
    constexpr int kRequests = 20000;
    const std::string text =
        repeated("Lorem ipsum dolor sit amet, order 12345 for Jo. ", kBodyBytes)
            .substr(0, kBodyBytes);
    const std::string form =
        repeated("name=Jo+Bloggs&comment=nothing+to+see&n=42&", kBodyBytes).substr(0, kBodyBytes);
    const std::string json =
        repeated("{\"name\":\"Jo\",\"note\":\"nothing\",\"n\":42},", kBodyBytes)
            .substr(0, kBodyBytes);
    const struct {
        const char* type;
        const std::string* body;
    } kinds[] = {{"text/plain", &text},
                 {"application/x-www-form-urlencoded", &form},
                 {"application/json", &json}};
    for (int r = 1; r <= runs; ++r) {
        uint64_t fired = 0;
        std::printf("  run %d: 1 KiB bodies, us per request:", r);
        for (const auto& kind : kinds) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kRequests; ++i) {
                ScanRequest request;
                request.input = ScanRequest::Input::kHttpData;
                auto scan = engine.startScan(request);
                scan->write("POST /in?q=1 HTTP/1.1\r\nHost: upload.example\r\nContent-Type: ");
                scan->write(kind.type);
                scan->write("\r\nCookie: a=1\r\n\r\n");
                scan->write(*kind.body);
                fired += scan->finish().rules.size();
            }
            std::printf(" %s %.2f;", kind.type, seconds(start) * 1e6 / kRequests);
        }
        std::printf(" (%llu rules fired)\n", static_cast<unsigned long long>(fired));
    }
}

// Bodies made to be slow: each 10 MiB, timed against 10 MiB of plain text.
void adversarial(const std::string& policyText) {
    constexpr size_t kBytes = 10u << 20;
    const auto engine = PolicyEngine::load(policyText, "default.toml", vectorPath);
    const auto context = PolicyEngine::load(R"(
[[rules]]
id = "cards"
detector = "card"
context = ["card", "visa", "mastercard"]
context_within = 1000
action = "block"
[[rules]]
id = "jwt"
detector = "jwt"
action = "report"
[[rules]]
id = "words"
detector = "keywords"
words = ["confidential", "secret", "top secret", "internal only"]
action = "report"
)",
                                            "context.toml", vectorPath);
    struct Case {
        const char* name;
        const PolicyEngine* engine;
        std::string type;
        std::string body;
    };
    const std::string plain =
        repeated("the order total for the customer account is ready. ", kBytes);
    const Case cases[] = {
        {"plain text (baseline)", engine.get(), "text/plain", plain},
        {"private-key headers without ends", engine.get(), "text/plain",
         repeated("-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC\n", kBytes)},
        {"card near misses", engine.get(), "text/plain", repeated("4111 1111 1111 1112 ", kBytes)},
        {"valid cards, context 1000 away", context.get(), "text/plain",
         repeated("4111111111111111 ", kBytes)},
        {"JWT-like runs", context.get(), "text/plain", repeated("eyJ-", kBytes)},
        {"JWT headers chained", context.get(), "text/plain",
         repeated("eyJhbGciOiJub25lIn0.", kBytes)},
        {"e-mail near misses", engine.get(), "text/plain", repeated("a.b@c@", kBytes)},
        {"keyword prefixes", context.get(), "text/plain", repeated("top secre", kBytes)},
        {"JSON escapes", engine.get(), "application/json",
         "[\"" + repeated("\\u0034\\ud800", kBytes) + "\"]"},
        {"JSON nesting", engine.get(), "application/json", repeated("[", kBytes)},
        {"multipart, empty parts", engine.get(), "multipart/form-data; boundary=b",
         repeated("--b\r\n\r\n\r\n", kBytes)},
        {"form escapes", engine.get(), "application/x-www-form-urlencoded",
         repeated("%4%%41+&", kBytes)},
    };
    std::printf(
        "\nadversarial bodies (10 MiB each, one request; time relative to the baseline):\n");
    double baseline = 0;
    for (const Case& c : cases) {
        const double t =
            std::min(timeOne(*c.engine, c.type, c.body), timeOne(*c.engine, c.type, c.body));
        if (baseline == 0) {
            baseline = t;
        }
        std::printf("  %-36s %7.0f MB/s  x%.2f\n", c.name, c.body.size() / 1e6 / t, t / baseline);
    }
}

int memoryRun(uint64_t bytes, const std::string& policyText) {
    const auto engine = PolicyEngine::load(policyText, "default.toml", vectorPath);
    CorpusGenerator gen(kSeed);
    gen.generate(1u << 20);
    std::string chunk;
    for (const auto& d : gen.documents()) {
        if (d.contentType == "text/plain" || d.contentType == "application/json") {
            chunk += d.body;
        }
    }
    chunk.resize(kChunkBytes);
    const long before = peakRssKiB();
    ScanRequest request;
    request.input = ScanRequest::Input::kBody;
    request.contentType = "text/plain";
    auto scan = engine->startScan(request);
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t at = 0; at < bytes; at += chunk.size()) {
        scan->write(reinterpret_cast<const uint8_t*>(chunk.data()),
                    static_cast<size_t>(std::min<uint64_t>(chunk.size(), bytes - at)));
    }
    const auto decision = scan->finish();
    const double t = seconds(start);
    std::printf(
        "memory: scanned %llu bytes in one request (%.2f s, %llu decoded): peak RSS %ld KiB "
        "(%ld KiB before the scan, %+ld KiB during it)\n",
        static_cast<unsigned long long>(bytes), t,
        static_cast<unsigned long long>(decision.bodyBytes), peakRssKiB(), before,
        peakRssKiB() - before);
    return 0;
}

// What the command line asks for.
enum class Mode { kFull, kDecode, kScan, kDetect, kSmallBodies };
struct BenchOptions {
    size_t corpusMib = 100;
    int runs = 3;
    std::string work = "/tmp/quarl-engine-bench";
    uint64_t memoryBytes = 0;
    size_t showFalsePositives = 0;
    Mode mode = Mode::kFull;
};

// False (after the usage line) on an argument it does not know.
bool parseOptions(int argc, char** argv, BenchOptions* o) {
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        if (a == "--corpus-mib" && k + 1 < argc) {
            o->corpusMib = std::strtoull(argv[++k], nullptr, 10);
        } else if (a == "--runs" && k + 1 < argc) {
            o->runs = std::atoi(argv[++k]);
        } else if (a == "--work" && k + 1 < argc) {
            o->work = argv[++k];
        } else if (a == "--show-false-positives" && k + 1 < argc) {
            o->showFalsePositives = std::strtoull(argv[++k], nullptr, 10);
        } else if (a == "--decode-only") {
            o->mode = Mode::kDecode;
        } else if (a == "--scan-only") {
            o->mode = Mode::kScan;
        } else if (a == "--detect-only") {
            o->mode = Mode::kDetect;
        } else if (a == "--small-bodies") {
            o->mode = Mode::kSmallBodies;
        } else if (a == "--sse2-only") {
            vectorPath = quarl_agent::VectorPath::kSse2;
        } else if (a == "--memory-bytes" && k + 1 < argc) {
            o->memoryBytes = std::strtoull(argv[++k], nullptr, 10);
        } else {
            std::fprintf(
                stderr,
                "usage: %s [--corpus-mib N] [--runs R] [--work DIR] "
                "[--show-false-positives N] [--decode-only | --scan-only | --detect-only | "
                "--small-bodies] "
                "[--sse2-only] | --memory-bytes N\n",
                argv[0]);
            return false;
        }
    }
    return true;
}

// A word for sh: in single quotes, each single quote of its own written as '\''.
std::string shellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

void printCorpus(const CorpusGenerator& corpus, double generationSeconds) {
    quarl_bench::CorpusDigest digest;
    for (const auto& d : corpus.documents()) {
        digest.add(d.body);
    }
    std::printf(
        "corpus: %zu documents, %zu bytes, %zu planted values, seed %llu, digest %016llx "
        "(%.1f s)\n",
        corpus.documents().size(), corpus.totalBytes(), corpus.plants().size(),
        static_cast<unsigned long long>(kSeed), digest.value(), generationSeconds);
    std::printf("vector paths: %s\n",
                quarl_agent::CpuFeatures::supported(vectorPath) == quarl_agent::VectorPath::kAvx2
                    ? "AVX2 where the engine has one, else SSE2"
                    : "SSE2 only");
    std::map<std::string, size_t> kinds;
    for (const auto& d : corpus.documents()) {
        kinds[d.contentType.substr(0, d.contentType.find(';'))] += d.body.size();
    }
    for (const auto& [type, bytes] : kinds) {
        std::printf("  %-36s %6.1f MiB\n", type.c_str(), bytes / 1048576.0);
    }
}

// The engine alone over the corpus, `runs` times.
void scanRuns(const std::string& policyText, const CorpusGenerator& corpus, int runs) {
    const auto engine = PolicyEngine::load(policyText, "default.toml", vectorPath);
    for (int r = 1; r <= runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        const uint64_t fired = scanAll(*engine, corpus);
        const double te = seconds(start);
        std::printf("  run %d: engine %.0f MB/s (%llu rules fired);", r,
                    corpus.totalBytes() / 1e6 / te, static_cast<unsigned long long>(fired));
        for (const auto& [type, t] : perType) {
            std::printf(" %s %.0f;", type.c_str(), t.second / 1e6 / t.first);
        }
        std::printf("\n");
    }
}

// The corpus, the grep patterns and what was planted, for grep and for people.
bool writeWork(const CorpusGenerator& corpus, const std::string& work) {
    std::error_code error;
    std::filesystem::create_directories(work, error);
    if (error) {
        std::fprintf(stderr, "cannot make %s: %s\n", work.c_str(), error.message().c_str());
        return false;
    }
    {
        std::ofstream out(work + "/corpus.bin", std::ios::binary);
        for (const auto& d : corpus.documents()) {
            out << d.body;
        }
        std::ofstream patterns(work + "/patterns.txt");
        patterns << kGrepPatterns;
        std::ofstream planted(work + "/planted.tsv");
        planted << "document\tdetector\tsecret\tvalue\n";
        for (const auto& p : corpus.plants()) {
            std::string v;
            for (char c : p.value) {
                v += c == '\n' ? std::string("\\n") : std::string(1, c);
            }
            planted << p.document << '\t' << quarl_agent::detectorName(p.kind) << '\t'
                    << (p.secret ? "secret" : "near-miss") << '\t' << v << '\n';
        }
    }

    return true;
}

// The engine against grep on the same bytes, run by run.
void throughputAgainstGrep(const std::string& policyText, const CorpusGenerator& corpus,
                           const std::string& work, int runs) {
    const auto engine = PolicyEngine::load(policyText, "default.toml", vectorPath);
    const double mb = corpus.totalBytes() / 1e6;
    const std::string grepO = "LC_ALL=C grep -a -E -o -f " + shellQuoted(work + "/patterns.txt") +
                              " " + shellQuoted(work + "/corpus.bin") + " | wc -l";
    const std::string grepC = "LC_ALL=C grep -a -E -c -f " + shellQuoted(work + "/patterns.txt") +
                              " " + shellQuoted(work + "/corpus.bin");
    std::printf("\nthroughput (one thread; MB = 10^6 bytes):\n");
    std::printf("  run  engine MB/s  grep -o MB/s  grep -c MB/s  engine/grep-o  engine/grep-c\n");
    double best = 0;
    double bestRatio = 0;
    for (int r = 1; r <= runs; ++r) {
        auto start = std::chrono::steady_clock::now();
        const uint64_t fired = scanAll(*engine, corpus);
        const double te = seconds(start);
        start = std::chrono::steady_clock::now();
        const std::string matches = run(grepO);
        const double to = seconds(start);
        start = std::chrono::steady_clock::now();
        const std::string lines = run(grepC);
        const double tc = seconds(start);
        std::printf(
            "  %3d  %11.0f  %12.0f  %12.0f  %13.2f  %13.2f   (engine: %llu rules fired; "
            "grep -o: %s matches; grep -c: %s lines)\n",
            r, mb / te, mb / to, mb / tc, to / te, tc / te, static_cast<unsigned long long>(fired),
            matches.c_str(), lines.c_str());
        best = std::max(best, mb / te);
        bestRatio = std::max(bestRatio, to / te);
    }
    std::printf("  best engine %.0f MB/s, best ratio to grep -o %.2f\n", best, bestRatio);
    std::printf("  engine by content type (last run):");
    for (const auto& [type, t] : perType) {
        std::printf(" %s %.0f MB/s;", type.c_str(), t.second / 1e6 / t.first);
    }
    std::printf("\n");
}

// What every detector found against what was planted.
void quality(const CorpusGenerator& corpus, size_t showFalsePositives) {
    const auto all = PolicyEngine::load(kAllDetectorsPolicy, "all-detectors.toml", vectorPath);
    std::map<DetectorKind, std::set<std::string>> found;
    scanAll(*all, corpus, [&](size_t, DetectorKind kind, std::string_view match) {
        found[kind].insert(CorpusGenerator::canonical(kind, std::string(match)));
    });
    std::map<DetectorKind, std::set<std::string>> secrets;
    std::map<DetectorKind, std::set<std::string>> misses;
    for (const auto& p : corpus.plants()) {
        (p.secret ? secrets : misses)[p.kind].insert(CorpusGenerator::canonical(p.kind, p.value));
    }
    std::printf("\ndetection quality (distinct values):\n");
    std::printf("  %-13s %8s %8s %8s %9s %9s %8s %10s\n", "detector", "planted", "found", "missed",
                "near-miss", "false-pos", "recall", "precision");
    for (DetectorKind kind :
         {DetectorKind::kCard, DetectorKind::kIban, DetectorKind::kSsn, DetectorKind::kEmail,
          DetectorKind::kPrivateKey, DetectorKind::kAwsKey, DetectorKind::kGitHubToken,
          DetectorKind::kJwt}) {
        size_t hit = 0;
        for (const auto& s : secrets[kind]) {
            hit += found[kind].count(s);
        }
        size_t falsePositives = 0;
        for (const auto& f : found[kind]) {
            if (secrets[kind].count(f) == 0) {
                if (falsePositives < showFalsePositives) {
                    std::printf("    false positive: %s\n", f.c_str());
                }
                ++falsePositives;
            }
        }
        const size_t planted = secrets[kind].size();
        const double recall = planted ? double(hit) / planted : 1.0;
        const double precision = hit + falsePositives ? double(hit) / (hit + falsePositives) : 1.0;
        std::printf("  %-13s %8zu %8zu %8zu %9zu %9zu %8.4f %10.4f\n",
                    std::string(quarl_agent::detectorName(kind)).c_str(), planted, hit,
                    planted - hit, misses[kind].size(), falsePositives, recall, precision);
    }
}

}  // namespace

int main(int argc, char** argv) {
    BenchOptions options;
    if (!parseOptions(argc, argv, &options)) {
        return 2;
    }
    const std::string policyText = readFile(QUARL_SOURCE_DIR "/agent/policies/default.toml");
    if (policyText.empty()) {
        std::fprintf(stderr, "cannot read the default policy\n");
        return 1;
    }
    if (options.memoryBytes != 0) {
        return memoryRun(options.memoryBytes, policyText);
    }
    if (options.mode == Mode::kSmallBodies) {
        smallBodies(*PolicyEngine::load(policyText, "default.toml", vectorPath), options.runs);
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    CorpusGenerator corpus(kSeed);
    corpus.generate(options.corpusMib << 20);
    printCorpus(corpus, seconds(start));
    switch (options.mode) {
        case Mode::kDecode:
            for (int r = 0; r < options.runs; ++r) {
                decodeStage(corpus);
            }
            return 0;
        case Mode::kDetect:
            for (int r = 1; r <= options.runs; ++r) {
                detectStage(corpus, r);
            }
            return 0;
        case Mode::kScan:
            scanRuns(policyText, corpus, options.runs);
            return 0;
        case Mode::kFull:
        case Mode::kSmallBodies:
            break;
    }
#ifdef _WIN32
    std::fprintf(stderr,
                 "the Windows build runs --scan-only, --decode-only, --detect-only, "
                 "--small-bodies and --memory-bytes only (no grep here)\n");
    return 2;
#endif
    if (!writeWork(corpus, options.work)) {
        return 1;
    }
    throughputAgainstGrep(policyText, corpus, options.work, options.runs);
    decodeStage(corpus);
    adversarial(policyText);
    quality(corpus, options.showFalsePositives);
    return 0;
}
