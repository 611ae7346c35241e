// The document readers on a generated corpus: zips of Word, Excel,
// PowerPoint and OpenDocument files (and the files alone), written by the
// tests' own generators with planted cards, each split across Word runs or
// in a cell of its own, and Luhn-invalid near misses. Reports, run by run,
// the engine's time to read and scan every body next to zlib inflating the
// same entries (every deflated entry of every layer) in the same run, and
// the recall and precision of the card detector per container. Each
// document carries the parts that hold no text as a word processor writes
// them (styles, a theme, settings, fonts, relationships) at about their
// usual sizes, unless --text-parts-only.
//
//   document_throughput [--documents N] [--runs R] [--show-false-positives]
//                       [--text-parts-only] [--vector-path scalar|sse2|avx2]
//   document_throughput --memory-bytes N     peak memory of one streamed zip of N bytes
#ifdef _WIN32
#include <windows.h>
// windows.h first
#include <psapi.h>
#else
#include <sys/resource.h>
#endif
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <expat.h>

#include "bench/engine/CorpusDigest.h"
#include "engine/PolicyEngine.h"
#include "engine/RequestScan.h"
#include "engine/decode/ArchiveReader.h"
#include "engine/detect/CpuFeatures.h"
#include "tests/engine/EngineTestSupport.h"
#include "tests/engine/support/TestDocuments.h"
#include "tests/engine/support/ZipBuilder.h"

namespace {

namespace docs = quarl_agent_test;
using Clock = std::chrono::steady_clock;

struct Body {
    std::string container;  // docx, xlsx, pptx, odt, zip
    std::string name;
    std::string bytes;
    std::set<std::string> cards;  // planted, digits only
};

class Generator {
  public:
    // Words of 2 to 9 random letters, so that the text deflates about as
    // well as prose does and zlib's baseline is not flattered.
    std::string word() {
        std::string w(2 + next() % 8, 'a');
        for (char& c : w) {
            c = static_cast<char>('a' + next() % 26);
        }
        return w;
    }
    std::string sentence(size_t words) {
        std::string s;
        for (size_t k = 0; k < words; ++k) {
            s += (k ? " " : "") + word();
        }
        return s;
    }
    // A Luhn-valid 16-digit card starting 4, or (near miss) the same with
    // its last digit off by one.
    std::string card(bool valid) {
        std::string d = "4";
        while (d.size() < 15) {
            d += static_cast<char>('0' + next() % 10);
        }
        int sum = 0;
        for (size_t k = 0; k < 15; ++k) {
            int v = d[14 - k] - '0';
            if (k % 2 == 0) {
                v = v * 2 > 9 ? v * 2 - 9 : v * 2;
            }
            sum += v;
        }
        const int check = (10 - sum % 10) % 10;
        d += static_cast<char>('0' + (valid ? check : (check + 1) % 10));
        return d;
    }
    uint64_t next() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return state_ >> 33;
    }

  private:
    uint64_t state_ = 20270102;
};

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// A styles part of `styles` styles (Word's own is about 30 KiB).
std::string stylesPart(Generator& g, const char* root, int styles) {
    std::string s = std::string(kDeclaration) + "<" + root +
                    " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">";
    for (int k = 0; k < styles; ++k) {
        // One draw a statement: the operands of one expression are evaluated
        // in an order each compiler picks, and the corpus must not depend on it.
        const std::string id = g.word() + std::to_string(k);
        const std::string name = g.word();
        const uint64_t priority = g.next() % 100;
        const uint64_t before = g.next() % 480;
        const uint64_t after = g.next() % 240;
        const uint64_t color = 100000 + g.next() % 900000;
        const uint64_t size = 16 + g.next() % 40;
        s += "<w:style w:type=\"paragraph\" w:styleId=\"" + id + "\"><w:name w:val=\"" + id + " " +
             name +
             "\"/><w:basedOn w:val=\"Normal\"/><w:next w:val=\"Normal\"/>"
             "<w:uiPriority w:val=\"" +
             std::to_string(priority) +
             "\"/><w:qFormat/><w:pPr><w:keepNext/><w:spacing w:before=\"" + std::to_string(before) +
             "\" w:after=\"" + std::to_string(after) + "\"/><w:outlineLvl w:val=\"" +
             std::to_string(k % 9) +
             "\"/></w:pPr><w:rPr><w:rFonts w:asciiTheme=\"majorHAnsi\" "
             "w:hAnsiTheme=\"majorHAnsi\"/><w:color w:val=\"" +
             std::to_string(color) + "\"/><w:sz w:val=\"" + std::to_string(size) +
             "\"/></w:rPr></w:style>";
    }
    return s + "</" + root + ">";
}

// A theme part (Office's own is about 7 KiB): colours, fonts per script.
std::string themePart(Generator& g) {
    std::string s = std::string(kDeclaration) +
                    "<a:theme xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
                    "name=\"Office Theme\"><a:themeElements><a:clrScheme name=\"Office\">";
    for (int k = 0; k < 12; ++k) {
        s += "<a:accent" + std::to_string(k) + "><a:srgbClr val=\"" +
             std::to_string(100000 + g.next() % 900000) + "\"/></a:accent" + std::to_string(k) +
             ">";
    }
    s += "</a:clrScheme><a:fontScheme name=\"Office\">";
    for (const char* level : {"majorFont", "minorFont"}) {
        s += std::string("<a:") + level + "><a:latin typeface=\"" + g.word() + "\"/>";
        for (int k = 0; k < 45; ++k) {
            const std::string script = g.word();
            s += "<a:font script=\"" + script + "\" typeface=\"" + g.sentence(2) + "\"/>";
        }
        s += std::string("</a:") + level + ">";
    }
    return s + "</a:fontScheme></a:themeElements></a:theme>";
}

std::string relationshipsPart(Generator& g, int count) {
    std::string s = std::string(kDeclaration) +
                    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                    "relationships\">";
    for (int k = 1; k <= count; ++k) {
        const std::string type = g.word();
        s += "<Relationship Id=\"rId" + std::to_string(k) +
             "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
             type + "\" Target=\"" + g.word() + ".xml\"/>";
    }
    return s + "</Relationships>";
}

// The parts of a package that hold no text, under `folder` (word, xl, ppt).
docs::Files layoutParts(Generator& g, const std::string& folder, bool withText) {
    if (!withText) {
        return {};
    }
    docs::Files parts = {
        {"_rels/.rels", relationshipsPart(g, 3)},
        {folder + "/_rels/" +
             (folder == "word" ? "document"
              : folder == "xl" ? "workbook"
                               : "presentation") +
             ".xml.rels",
         relationshipsPart(g, 8)},
        {folder + "/theme/theme1.xml", themePart(g)},
    };
    if (folder == "word") {
        parts.push_back({"word/styles.xml", stylesPart(g, "w:styles", 80)});
        parts.push_back({"word/settings.xml", stylesPart(g, "w:settings", 8)});
        parts.push_back({"word/fontTable.xml", stylesPart(g, "w:fonts", 4)});
    } else if (folder == "xl") {
        parts.push_back({"xl/styles.xml", stylesPart(g, "styleSheet", 12)});
    } else {
        parts.push_back({"ppt/presProps.xml", stylesPart(g, "p:presentationPr", 2)});
        parts.push_back({"ppt/tableStyles.xml", stylesPart(g, "a:tblStyleLst", 2)});
    }
    return parts;
}

std::string grouped(const std::string& d) {
    return d.substr(0, 4) + " " + d.substr(4, 4) + " " + d.substr(8, 4) + " " + d.substr(12, 4);
}

Body document(Generator& g, int kind, bool layout) {
    Body b;
    const std::string secret = g.card(true);
    const std::string miss = g.card(false);
    b.cards.insert(secret);
    if (kind == 0) {
        std::vector<docs::Runs> paragraphs;
        for (int p = 0; p < 400; ++p) {
            paragraphs.push_back({g.sentence(6) + " ", g.sentence(5)});
        }
        const std::string s = grouped(secret);
        paragraphs[100] = {"Card ", s.substr(0, 9), s.substr(9), " on file"};
        paragraphs[300] = {"Ref ", grouped(miss)};
        b.container = "docx";
        b.bytes = docs::docx(paragraphs, "A. Person", layoutParts(g, "word", layout));
    } else if (kind == 1) {
        std::vector<std::vector<std::string>> rows;
        for (int r = 0; r < 600; ++r) {
            rows.push_back(
                {"s:" + g.word(), "n:" + std::to_string(g.next() % 100000), "i:" + g.word()});
        }
        rows[200][1] = "n:" + secret;
        rows[400][1] = "n:" + miss;
        b.container = "xlsx";
        b.bytes = docs::xlsx(rows, layoutParts(g, "xl", layout));
    } else if (kind == 2) {
        b.container = "pptx";
        const std::string first = g.sentence(200) + " card " + grouped(secret);
        const std::string second = g.sentence(200) + " ref " + grouped(miss);
        b.bytes = docs::pptx(first, second, layoutParts(g, "ppt", layout));
    } else {
        b.container = "odt";
        std::vector<docs::Runs> paragraphs;
        for (int p = 0; p < 400; ++p) {
            paragraphs.push_back({g.sentence(6), " " + g.sentence(5)});
        }
        paragraphs[150] = {"Card ", grouped(secret).substr(0, 10), grouped(secret).substr(10)};
        paragraphs[250] = {"Ref ", grouped(miss)};
        b.bytes = docs::odt(paragraphs, "A. Person");
    }
    b.name = "doc." + b.container;
    return b;
}

std::vector<Body> corpus(size_t documents, bool layout) {
    Generator g;
    std::vector<Body> bodies;
    std::vector<Body> pending;
    for (size_t k = 0; k < documents; ++k) {
        Body d = document(g, static_cast<int>(k % 4), layout);
        if ((k / 4) % 2 == 0) {
            bodies.push_back(d);
            continue;
        }
        pending.push_back(d);
        if (pending.size() == 8) {
            docs::ZipBuilder zip;
            Body z;
            z.container = "zip";
            z.name = "bundle.zip";
            for (size_t i = 0; i < pending.size(); ++i) {
                zip.add("f" + std::to_string(i) + "." + pending[i].container, pending[i].bytes);
                z.cards.insert(pending[i].cards.begin(), pending[i].cards.end());
            }
            z.bytes = zip.finish();
            bodies.push_back(z);
            pending.clear();
        }
    }
    return bodies;
}

uint32_t le(const std::string& s, size_t at, int bytes) {
    uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) {
        v = v << 8 | static_cast<uint8_t>(s[at + k]);
    }
    return v;
}

// Every deflated entry of every layer of a zip written by ZipBuilder (sizes
// in the local headers), inflated with zlib and handed to visit(name, bytes,
// size); returns the bytes inflated.
template <typename Visit>
uint64_t inflateAll(const std::string& zip, std::vector<uint8_t>& out, const Visit& visit) {
    uint64_t total = 0;
    size_t at = 0;
    while (at + 30 <= zip.size() && le(zip, at, 4) == 0x04034b50) {
        const uint32_t method = le(zip, at + 8, 2);
        const uint32_t compressed = le(zip, at + 18, 4);
        const uint32_t size = le(zip, at + 22, 4);
        const uint32_t nameLength = le(zip, at + 26, 2);
        const size_t data = at + 30 + nameLength + le(zip, at + 28, 2);
        if (method == 8) {
            z_stream z{};
            inflateInit2(&z, -15);
            out.resize(std::max<size_t>(out.size(), size));
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
            z.avail_in = compressed;
            z.next_out = out.data();
            z.avail_out = size;
            inflate(&z, Z_FINISH);
            inflateEnd(&z);
            total += size;
            if (size >= 4 && std::memcmp(out.data(), "PK\x03\x04", 4) == 0) {
                total += inflateAll(std::string(reinterpret_cast<const char*>(out.data()), size),
                                    out, visit);
            } else {
                visit(zip.substr(at + 30, nameLength), out.data(), size);
            }
        }
        at = data + compressed;
    }
    return total;
}

// expat alone, with no handler, over the XML parts that the engine reads
// (the floor of the engine's time with expat, beside inflating).
void parseBare(const std::string& name, const uint8_t* data, size_t size) {
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".xml") != 0 ||
        quarl_agent::ArchiveReader::holdsNoText(name)) {
        return;
    }
    XML_Parser p = XML_ParserCreate(nullptr);
    XML_Parse(p, reinterpret_cast<const char*>(data), static_cast<int>(size), XML_TRUE);
    XML_ParserFree(p);
}

double peakResidentMiB() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PeakWorkingSetSize / 1048576.0;
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
#endif
}

// Scans one zip of about `bytes`, made as it is sent: the same deflated
// 1 MiB entry (text with a card) over and over, in 64 KiB chunks, then
// prints the process's peak resident set. Run once per process.
int memoryRun(uint64_t bytes) {
    Generator g;
    std::string text;
    while (text.size() < (1u << 20)) {
        text += g.sentence(12) + "\n";
    }
    text += "card " + grouped(g.card(true)) + "\n";
    const std::string one = docs::ZipBuilder().add("part.txt", text).finish();
    const std::string entry = one.substr(0, le(one, one.size() - 6, 4));  // before the directory
    // The default policy with the cap on decoded bytes lifted, so that the
    // whole zip is read.
    std::string policy = docs::kDefaultPolicyText;
    const std::string cap = "max_inflated_bytes = 67108864";
    policy.replace(policy.find(cap), cap.size(), "max_inflated_bytes = 1099511627776");
    const auto engine = quarl_agent::PolicyEngine::load(policy, "default.toml");
    quarl_agent::ScanRequest request;
    request.input = quarl_agent::ScanRequest::Input::kBody;
    request.url = "https://files.example/big.zip";
    request.contentType = "application/zip";
    auto scan = engine->startScan(request);
    uint64_t sent = 0;
    uint64_t entries = 0;
    do {
        for (size_t at = 0; at < entry.size(); at += 65536) {
            scan->write(std::string_view(entry).substr(at, 65536));
        }
        sent += entry.size();
        ++entries;
    } while (sent + entry.size() <= bytes);
    scan->write(std::string_view("PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22));
    const quarl_agent::Decision d = scan->finish();
    std::printf(
        "zip of %.1f MiB (%llu entries, %.1f MiB of text): verdict %s, %zu matches "
        "counted, peak resident set %.1f MiB\n",
        sent / 1048576.0, static_cast<unsigned long long>(entries), d.bodyBytes / 1048576.0,
        d.verdict == quarl_agent::Action::kBlock ? "block" : "other",
        d.rules.empty() ? size_t{0} : static_cast<size_t>(d.rules[0].count), peakResidentMiB());
    return 0;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
    size_t documents = 400;
    int runs = 3;
    bool showFalsePositives = false;
    bool layout = true;
    uint64_t memoryBytes = 0;
    quarl_agent::VectorPath path = quarl_agent::CpuFeatures::bestVectorPath();
    for (int k = 1; k < argc; ++k) {
        const bool hasValue = k + 1 < argc;
        if (std::strcmp(argv[k], "--vector-path") == 0 && hasValue) {
            const std::string name = argv[++k];
            if (name != "scalar" && name != "sse2" && name != "avx2") {
                std::fprintf(stderr, "--vector-path: scalar, sse2 or avx2, not %s\n", name.c_str());
                return 2;
            }
            path = name == "scalar" ? quarl_agent::VectorPath::kScalar
                   : name == "sse2"
                       ? quarl_agent::VectorPath::kSse2
                       : quarl_agent::CpuFeatures::supported(quarl_agent::VectorPath::kAvx2);
        } else if (std::strcmp(argv[k], "--show-false-positives") == 0) {
            showFalsePositives = true;
        } else if (std::strcmp(argv[k], "--text-parts-only") == 0) {
            layout = false;
        } else if (std::strcmp(argv[k], "--documents") == 0 && hasValue) {
            documents = std::strtoul(argv[++k], nullptr, 10);
        } else if (std::strcmp(argv[k], "--runs") == 0 && hasValue) {
            runs = std::atoi(argv[++k]);
        } else if (std::strcmp(argv[k], "--memory-bytes") == 0 && hasValue) {
            memoryBytes = std::strtoull(argv[++k], nullptr, 10);
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[k]);
            return 2;
        }
    }
    if (memoryBytes != 0) {
        return memoryRun(memoryBytes);
    }
    const std::vector<Body> bodies = corpus(documents, layout);
    size_t bytes = 0;
    quarl_bench::CorpusDigest digest;
    for (const Body& b : bodies) {
        bytes += b.bytes.size();
        digest.add(b.bytes);
    }
    const auto engine =
        quarl_agent::PolicyEngine::load(docs::kDefaultPolicyText, "default.toml", path);
    std::printf("%zu bodies, %.1f MiB compressed, digest %016llx; vector path %s\n", bodies.size(),
                bytes / 1048576.0, digest.value(),
                path == quarl_agent::VectorPath::kScalar ? "scalar"
                : path == quarl_agent::VectorPath::kSse2 ? "SSE2"
                                                         : "AVX2");
    std::map<std::string, std::pair<size_t, size_t>> recall;     // container: found, planted
    std::map<std::string, std::pair<size_t, size_t>> precision;  // container: true, all found
    for (int run = 1; run <= runs; ++run) {
        std::vector<uint8_t> buffer;
        uint64_t inflated = 0;
        const auto z0 = Clock::now();
        for (const Body& b : bodies) {
            inflated +=
                inflateAll(b.bytes, buffer, [](const std::string&, const uint8_t*, size_t) {});
        }
        const double zlibSeconds = seconds(Clock::now() - z0);
        const auto x0 = Clock::now();
        for (const Body& b : bodies) {
            inflateAll(b.bytes, buffer, parseBare);
        }
        const double expatSeconds = seconds(Clock::now() - x0);
        uint64_t decoded = 0;
        const auto e0 = Clock::now();
        for (const Body& b : bodies) {
            quarl_agent::ScanRequest request;
            request.input = quarl_agent::ScanRequest::Input::kBody;
            request.url = "https://files.example/" + b.name;
            request.contentType = "application/octet-stream";
            std::set<std::string> found;
            auto scan = engine->startScan(request);
            scan->setObserverForTesting(
                [&found](size_t, quarl_agent::DetectorKind kind, std::string_view m) {
                    if (kind == quarl_agent::DetectorKind::kCard) {
                        std::string digits;
                        for (char c : m) {
                            digits += (c >= '0' && c <= '9') ? std::string(1, c) : "";
                        }
                        found.insert(digits);
                    }
                });
            for (size_t at = 0; at < b.bytes.size(); at += 65536) {
                scan->write(std::string_view(b.bytes).substr(at, 65536));
            }
            decoded += scan->finish().bodyBytes;
            if (run == 1) {
                size_t hit = 0;
                for (const std::string& c : b.cards) {
                    hit += found.count(c);
                }
                size_t right = 0;
                for (const std::string& f : found) {
                    right += b.cards.count(f);
                    if (b.cards.count(f) == 0 && showFalsePositives) {
                        std::printf("false positive in %s: %s\n", b.container.c_str(), f.c_str());
                    }
                }
                recall[b.container].first += hit;
                recall[b.container].second += b.cards.size();
                precision[b.container].first += right;
                precision[b.container].second += found.size();
            }
        }
        const double engineSeconds = seconds(Clock::now() - e0);
        std::printf(
            "run %d: zlib inflate %.1f MiB in %.3f s; engine read and scan %.1f MiB of "
            "text in %.3f s; inflate/engine %.2f; inflate and bare expat %.3f s, "
            "inflate/that %.2f\n",
            run, inflated / 1048576.0, zlibSeconds, decoded / 1048576.0, engineSeconds,
            zlibSeconds / engineSeconds, expatSeconds, zlibSeconds / expatSeconds);
    }
    std::printf("card detector per container: recall (found/planted), precision (right/found)\n");
    for (const auto& [container, r] : recall) {
        const auto& p = precision[container];
        std::printf("  %-5s recall %zu/%zu = %.3f  precision %zu/%zu = %.3f\n", container.c_str(),
                    r.first, r.second, r.second ? double(r.first) / r.second : 0.0, p.first,
                    p.second, p.second ? double(p.first) / p.second : 1.0);
    }
    return 0;
}
