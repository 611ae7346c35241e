#include "bench/engine/CorpusGenerator.h"

#include <cstdio>

#include "engine/detect/CardNumberDetector.h"
#include "engine/detect/GitHubTokenDetector.h"

namespace quarl_bench {

using quarl_agent::DetectorKind;

namespace {

const char* const kWords[] = {
    "the",     "order",   "invoice", "shipping", "address", "customer", "account", "payment",
    "total",   "amount",  "item",    "quantity", "price",   "note",     "comment", "date",
    "report",  "quarter", "revenue", "meeting",  "project", "status",   "update",  "review",
    "team",    "office",  "ticket",  "number",   "phone",   "city",     "street",  "country",
    "summary", "draft",   "final",   "version",  "release", "build",    "server",  "client",
};
constexpr size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);

const char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

const DetectorKind kPlantedKinds[] = {
    DetectorKind::kCard,        DetectorKind::kIban,       DetectorKind::kSsn,
    DetectorKind::kEmail,       DetectorKind::kPrivateKey, DetectorKind::kAwsKey,
    DetectorKind::kGitHubToken, DetectorKind::kJwt,
};

std::string base64Url(const std::string& bytes) {
    std::string out;
    uint32_t bits = 0;
    int held = 0;
    for (unsigned char c : bytes) {
        bits = (bits << 8) | c;
        held += 8;
        while (held >= 6) {
            held -= 6;
            out += kBase64Url[(bits >> held) & 63];
        }
    }
    if (held > 0) {
        out += kBase64Url[(bits << (6 - held)) & 63];
    }
    return out;
}

std::string percentEncode(const std::string& s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string jsonEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out;
}

// The card with these leading digits and length whose last digit makes the
// Luhn sum hold (or, with `valid` false, fail).
std::string withLuhnDigit(std::string digits, bool valid) {
    std::vector<uint8_t> d;
    for (char c : digits) {
        d.push_back(static_cast<uint8_t>(c - '0'));
    }
    d.push_back(0);
    for (uint8_t check = 0; check < 10; ++check) {
        d.back() = check;
        if (quarl_agent::CardNumberDetector::luhnValid(d.data(), d.size()) == valid) {
            return digits + static_cast<char>('0' + check);
        }
    }
    return digits + '0';
}

unsigned ibanRemainder(const std::string& rearranged) {
    unsigned v = 0;
    for (char c : rearranged) {
        if (c >= '0' && c <= '9') {
            v = (v * 10 + static_cast<unsigned>(c - '0')) % 97;
        } else {
            v = (v * 100 + static_cast<unsigned>(c - 'A' + 10)) % 97;
        }
    }
    return v;
}

}  // namespace

CorpusGenerator::CorpusGenerator(uint64_t seed) : state_(seed) {}

uint64_t CorpusGenerator::next() {
    // splitmix64: the same sequence on every platform and library.
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::string CorpusGenerator::word() {
    return kWords[below(kWordCount)];
}

std::string CorpusGenerator::sentence(size_t words) {
    std::string s;
    for (size_t k = 0; k < words; ++k) {
        if (k > 0) {
            s += ' ';
        }
        s += word();
        if (below(8) == 0) {
            s += ' ' + std::to_string(below(100000));
        }
    }
    return s;
}

std::string CorpusGenerator::randomBinary(size_t size) {
    std::string s(size, '\0');
    for (size_t k = 0; k < size; k += 8) {
        uint64_t v = next();
        for (size_t b = 0; b < 8 && k + b < size; ++b) {
            s[k + b] = static_cast<char>(v & 0xFF);
            v >>= 8;
        }
    }
    return s;
}

// A card number of one of the issuers, sometimes in groups.
std::string CorpusGenerator::secretCard() {
    std::string s;
    static const char* const kPrefixes[] = {"4",  "51",   "55", "2221", "34",
                                            "37", "6011", "65", "3528", "62"};
    const std::string prefix = kPrefixes[below(10)];
    const size_t length = prefix == "34" || prefix == "37" ? 15 : 16;
    s = prefix;
    while (s.size() < length - 1) {
        s += static_cast<char>('0' + below(10));
    }
    s = withLuhnDigit(s, true);
    if (below(3) == 0 && length == 16) {
        const char sep = below(2) ? ' ' : '-';
        s = s.substr(0, 4) + sep + s.substr(4, 4) + sep + s.substr(8, 4) + sep + s.substr(12);
    }
    return s;
}

// An IBAN of one of four countries, sometimes in groups of four.
std::string CorpusGenerator::secretIban() {
    std::string s;
    static const char* const kCountries[] = {"DE", "GB", "FR", "NL"};
    static const size_t kLengths[] = {22, 22, 27, 18};
    const size_t c = below(4);
    std::string bban;
    const size_t bbanLength = kLengths[c] - 4;
    for (size_t k = 0; k < bbanLength; ++k) {
        bban += (c == 1 || c == 3) && k < 4 ? static_cast<char>('A' + below(26))
                                            : static_cast<char>('0' + below(10));
    }
    const unsigned check = 98 - ibanRemainder(bban + kCountries[c] + "00");
    s = std::string(kCountries[c]) + static_cast<char>('0' + check / 10) +
        static_cast<char>('0' + check % 10) + bban;
    if (below(2) == 0) {
        std::string spaced;
        for (size_t k = 0; k < s.size(); ++k) {
            if (k > 0 && k % 4 == 0) {
                spaced += ' ';
            }
            spaced += s[k];
        }
        s = spaced;
    }
    return s;
}

// A classic GitHub token with its checksum, or a fine-grained one.
std::string CorpusGenerator::secretGitHubToken() {
    std::string s;
    if (below(4) == 0) {  // a fine-grained token
        s = "github_pat_";
        for (size_t k = 0; k < 82; ++k) {
            s += k == 22 ? '_' : kAlnum[below(62)];
        }
        return s;
    }
    s = "ghp_";
    for (size_t k = 0; k < 30; ++k) {
        s += kAlnum[below(62)];
    }
    {
        char check[6];
        quarl_agent::GitHubTokenDetector::checksumDigits(
            reinterpret_cast<const uint8_t*>(s.data() + 4), check);
        s.append(check, sizeof check);
    }
    return s;
}

std::string CorpusGenerator::secret(DetectorKind kind) {
    std::string s;
    switch (kind) {
        case DetectorKind::kCard:
            return secretCard();
        case DetectorKind::kIban:
            return secretIban();
        case DetectorKind::kSsn: {
            unsigned area = 1 + static_cast<unsigned>(below(899));
            if (area == 666) {
                area = 667;
            }
            char text[16];
            const unsigned group = 1 + static_cast<unsigned>(below(99));
            const unsigned serial = 1 + static_cast<unsigned>(below(9999));
            std::snprintf(text, sizeof text, "%03u-%02u-%04u", area, group, serial);
            return text;
        }
        case DetectorKind::kEmail: {
            std::string s = word();
            s += "." + word();
            s += std::to_string(below(100000));
            return s + "@" + word() + "-mail.example.com";
        }
        case DetectorKind::kPrivateKey: {
            static const char* const kLabels[] = {"RSA PRIVATE KEY", "PRIVATE KEY",
                                                  "EC PRIVATE KEY", "OPENSSH PRIVATE KEY"};
            const std::string label = kLabels[below(4)];
            s = "-----BEGIN " + label + "-----\n";
            const size_t lines = 4 + below(20);
            for (size_t l = 0; l < lines; ++l) {
                for (size_t k = 0; k < 64; ++k) {
                    s += kBase64[below(64)];
                }
                s += '\n';
            }
            return s + "-----END " + label + "-----";
        }
        case DetectorKind::kAwsKey:
            s = below(2) ? "AKIA" : "ASIA";
            for (size_t k = 0; k < 16; ++k) {
                s += kBase32[below(32)];
            }
            return s;
        case DetectorKind::kGitHubToken:
            return secretGitHubToken();
        case DetectorKind::kJwt: {
            const std::string header = "{\"alg\":\"HS256\",\"typ\":\"JWT\",\"kid\":\"" +
                                       std::to_string(below(1000000)) + "\"}";
            std::string payload = "{\"sub\":\"" + std::to_string(below(1000000000));
            payload += "\",\"name\":\"" + word();
            payload += "\",\"iat\":" + std::to_string(1700000000 + below(100000000)) + "}";
            return base64Url(header) + "." + base64Url(payload) + "." + base64Url(randomBinary(32));
        }
        case DetectorKind::kKeywords:
            break;
    }
    return s;
}

std::string CorpusGenerator::nearMiss(DetectorKind kind) {
    std::string s;
    switch (kind) {
        case DetectorKind::kCard:
            switch (below(5)) {
                case 0: {  // Luhn-invalid
                    s = "4";
                    while (s.size() < 15) {
                        s += static_cast<char>('0' + below(10));
                    }
                    return withLuhnDigit(s, false);
                }
                case 1:
                    return std::to_string(1600000000000ull +
                                          below(200000000000ull));  // timestamp, ms
                case 2: {                                           // GUID
                    static const char kHex[] = "0123456789abcdef";
                    for (size_t k = 0; k < 36; ++k) {
                        s += k == 8 || k == 13 || k == 18 || k == 23 ? '-' : kHex[below(16)];
                    }
                    return s;
                }
                case 3: {  // phone number
                    s = "+1 " + std::to_string(200 + below(800));
                    return s + "-555-" + std::to_string(1000 + below(9000));
                }
                default:  // an order number of 20 digits
                    for (size_t k = 0; k < 20; ++k) {
                        s += static_cast<char>('1' + below(9));
                    }
                    return s;
            }
        case DetectorKind::kIban: {
            s = secret(DetectorKind::kIban);
            // Change one digit of the account part: the check fails.
            for (size_t k = s.size(); k-- > 4;) {
                if (s[k] >= '0' && s[k] <= '9') {
                    s[k] = static_cast<char>('0' + (s[k] - '0' + 1) % 10);
                    break;
                }
            }
            return s;
        }
        case DetectorKind::kSsn: {
            static const char* const kAreas[] = {"000", "666", "900", "987"};
            char text[16];
            const char* const area = kAreas[below(4)];
            const unsigned group = 1 + static_cast<unsigned>(below(99));
            const unsigned serial = 1 + static_cast<unsigned>(below(9999));
            std::snprintf(text, sizeof text, "%s-%02u-%04u", area, group, serial);
            return text;
        }
        case DetectorKind::kEmail:
            return word() + "@localhost";
        case DetectorKind::kPrivateKey: {
            s = "-----BEGIN PUBLIC KEY-----\n";
            for (size_t k = 0; k < 64 * 4; ++k) {
                s += kBase64[below(64)];
                if (k % 64 == 63) {
                    s += '\n';
                }
            }
            return s + "-----END PUBLIC KEY-----";
        }
        case DetectorKind::kAwsKey:
            s = "AKIA";
            for (size_t k = 0; k < 15; ++k) {
                s += kBase32[below(32)];
            }
            return s;  // one character short
        case DetectorKind::kGitHubToken:
            if (below(4) == 0) {
                s = "github_pat_";
                for (size_t k = 0; k < 81; ++k) {
                    s += k == 22 ? '_' : kAlnum[below(62)];
                }
                return s;  // one character short
            }
            s = "ghp_";
            for (size_t k = 0; k < 35; ++k) {
                s += kAlnum[below(62)];
            }
            return s;  // one character short
        case DetectorKind::kJwt:
            s = base64Url("{\"typ\":\"JWT\",\"x\":" + std::to_string(below(1000)) + "}");
            return s + "." + base64Url("{\"sub\":\"1\"}") + "." + base64Url(randomBinary(16));
        case DetectorKind::kKeywords:
            break;
    }
    return s;
}

std::string CorpusGenerator::plant(size_t document, bool allowNearMiss) {
    const DetectorKind kind =
        kPlantedKinds[below(sizeof(kPlantedKinds) / sizeof(kPlantedKinds[0]))];
    const bool isSecret = !allowNearMiss || below(2) == 0;
    std::string value = isSecret ? secret(kind) : nearMiss(kind);
    plants_.push_back({document, kind, value, isSecret});
    return value;
}

std::string CorpusGenerator::form(size_t document, size_t size) {
    std::string s;
    while (s.size() < size) {
        if (!s.empty()) {
            s += '&';
        }
        s += word();
        s += std::to_string(below(100)) + "=";
        s += percentEncode(below(6) == 0 ? plant(document, true) : sentence(1 + below(6)));
    }
    return s;
}

std::string CorpusGenerator::json(size_t document, size_t size) {
    std::string s = "{\"items\":[";
    bool first = true;
    while (s.size() < size) {
        s += first ? "{" : ",{";
        first = false;
        s += "\"id\":" + std::to_string(below(1000000000));
        s += ",\"name\":\"" + sentence(1 + below(4));
        s += "\",\"price\":" + std::to_string(below(10000));
        s += "." + std::to_string(below(100));
        if (below(5) == 0) {
            s += ",\"" + word();
            s += "\":\"" + jsonEscape(plant(document, true)) + "\"";
        }
        if (below(20) == 0) {
            // A form inside a string value.
            s += ",\"form\":\"a=1&v=" + percentEncode(plant(document, true)) + "\"";
        }
        s += ",\"tags\":[\"" + word();
        s += "\",\"" + word() + "\"],\"ok\":true}";
    }
    return s + "]}";
}

std::string CorpusGenerator::multipart(size_t document, size_t size, const std::string& boundary) {
    std::string s;
    while (s.size() < size) {
        s += "--" + boundary + "\r\n";
        if (below(3) == 0) {
            s += "Content-Disposition: form-data; name=\"file\"; filename=\"" + word() +
                 ".bin\"\r\n"
                 "Content-Type: application/octet-stream\r\n\r\n";
            s += randomBinary(2048 + below(16384));
            if (below(2) == 0) {
                s += "\n" + plant(document, false) + "\n";
            }
            s += randomBinary(512);
        } else {
            s += "Content-Disposition: form-data; name=\"" + word() + "\"\r\n\r\n";
            s += sentence(20 + below(200));
            if (below(3) == 0) {
                s += " " + plant(document, true) + " ";
            }
        }
        s += "\r\n";
    }
    return s + "--" + boundary + "--\r\n";
}

std::string CorpusGenerator::text(size_t document, size_t size) {
    std::string s;
    while (s.size() < size) {
        s += sentence(5 + below(15));
        if (below(4) == 0) {
            s += " " + plant(document, true) + " ";
        }
        s += ".\n";
    }
    return s;
}

std::string CorpusGenerator::binary(size_t document, size_t size) {
    std::string s = randomBinary(size);
    if (below(2) == 0) {
        const size_t at = below(size);
        s.insert(at, "\n" + plant(document, false) + "\n");
    }
    return s;
}

void CorpusGenerator::generate(size_t totalBytes) {
    while (totalBytes_ < totalBytes) {
        const size_t document = documents_.size();
        const size_t size = 1024 + below(256 * 1024);
        Document d;
        switch (below(10)) {
            case 0:
            case 1:
                d.contentType = "application/x-www-form-urlencoded";
                d.body = form(document, size);
                break;
            case 2:
            case 3:
            case 4:
                d.contentType = "application/json";
                d.body = json(document, size);
                break;
            case 5:
            case 6: {
                const std::string boundary = "----qb" + std::to_string(next() % 1000000000);
                d.contentType = "multipart/form-data; boundary=" + boundary;
                d.body = multipart(document, size, boundary);
                break;
            }
            case 7:
            case 8:
                d.contentType = "text/plain";
                d.body = text(document, size);
                break;
            default:
                d.contentType = "application/octet-stream";
                d.body = binary(document, size);
                break;
        }
        totalBytes_ += d.body.size();
        documents_.push_back(std::move(d));
    }
}

std::string CorpusGenerator::canonical(DetectorKind kind, const std::string& value) {
    std::string out;
    switch (kind) {
        case DetectorKind::kCard:
        case DetectorKind::kSsn:
            for (char c : value) {
                if (c >= '0' && c <= '9') {
                    out += c;
                }
            }
            return out;
        case DetectorKind::kIban:
            for (char c : value) {
                if (c != ' ') {
                    out += c;
                }
            }
            return out;
        case DetectorKind::kEmail:
            for (char c : value) {
                out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
            }
            return out;
        case DetectorKind::kPrivateKey:
            // Letters, digits, '/' and '=' only: a '+' of the body may have
            // become a space where a JSON string was read as a form.
            for (size_t k = 0; k < value.size(); ++k) {
                const char c = value[k];
                if (c == '\\' && k + 1 < value.size() && value[k + 1] == 'n') {
                    ++k;
                } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '=') {
                    out += c;
                }
            }
            return out;
        default:
            return value;
    }
}

}  // namespace quarl_bench
