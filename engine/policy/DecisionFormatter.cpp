#include "engine/policy/DecisionFormatter.h"

#include <cstdio>

namespace quarl_agent {

namespace {

std::string_view reasonName(Decision::Reason reason) {
    switch (reason) {
        case Decision::Reason::kRules:
            return "rules";
        case Decision::Reason::kHostAllowed:
            return "host allowed";
        case Decision::Reason::kHostDenied:
            return "host denied";
        case Decision::Reason::kLimit:
            return "limit";
        case Decision::Reason::kUnreadable:
            return "unreadable";
    }
    return "rules";
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// The length of the valid UTF-8 sequence at text[i], or 0.
size_t utf8Length(std::string_view text, size_t i) {
    const auto b = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t c = b(i);
    size_t n = 0;
    uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > text.size()) {
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) {
            return 0;
        }
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
        return 0;
    }
    return n;
}

void appendUnsigned(std::string& out, uint64_t v) {
    out += std::to_string(v);
}

}  // namespace

std::string DecisionFormatter::isoTime(int64_t milliseconds) {
    int64_t days = milliseconds / 86400000;
    int64_t rest = milliseconds % 86400000;
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ",
                  static_cast<long long>(year), month, day, static_cast<unsigned>(rest / 3600000),
                  static_cast<unsigned>(rest / 60000 % 60), static_cast<unsigned>(rest / 1000 % 60),
                  static_cast<unsigned>(rest % 1000));
    return text;
}

void DecisionFormatter::appendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < text.size();) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const size_t n = utf8Length(text, i)) {
            out.append(text.data() + i, n);
            i += n;
        } else {
            // Not UTF-8: the byte as the code point of its value.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
            ++i;
        }
    }
    out += '"';
}

std::string DecisionFormatter::jsonLine(const Decision& d) {
    std::string out = "{\"time\":";
    appendJsonString(out, isoTime(d.timeMilliseconds));
    out += ",\"url\":";
    appendJsonString(out, d.url);
    out += ",\"method\":";
    appendJsonString(out, d.method);
    out += ",\"session\":";
    appendJsonString(out, d.session);
    out += ",\"requestID\":" + std::to_string(d.requestId);
    out += ",\"verdict\":";
    appendJsonString(out, actionName(d.verdict));
    out += ",\"reason\":";
    appendJsonString(out, reasonName(d.reason));
    out += ",\"rules\":[";
    for (size_t r = 0; r < d.rules.size(); ++r) {
        const RuleHit& hit = d.rules[r];
        out += r == 0 ? "{\"id\":" : ",{\"id\":";
        appendJsonString(out, hit.id);
        out += ",\"detector\":";
        appendJsonString(out, detectorName(hit.detector));
        out += ",\"action\":";
        appendJsonString(out, actionName(hit.action));
        out += ",\"count\":";
        appendUnsigned(out, hit.count);
        out += ",\"matches\":[";
        for (size_t m = 0; m < hit.matches.size(); ++m) {
            const MatchRecord& match = hit.matches[m];
            out += m == 0 ? "{\"scope\":" : ",{\"scope\":";
            appendJsonString(out, match.scope);
            if (!match.path.empty()) {
                out += ",\"path\":";
                appendJsonString(out, match.path);
            }
            out += ",\"offset\":";
            appendUnsigned(out, match.offset);
            out += ",\"length\":";
            appendUnsigned(out, match.length);
            out += ",\"preview\":";
            appendJsonString(out, match.preview);
            out += '}';
        }
        out += "]}";
    }
    out += "],\"notes\":[";
    for (size_t n = 0; n < d.notes.size(); ++n) {
        if (n > 0) {
            out += ',';
        }
        appendJsonString(out, d.notes[n]);
    }
    out += "],\"bodyBytes\":";
    appendUnsigned(out, d.bodyBytes);
    out += "}\n";
    return out;
}

}  // namespace quarl_agent
