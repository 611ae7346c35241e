/*
 * Writes a decision as one JSON line by appending to a single string, in a fixed key order.
 * Literals supply the keys and punctuation, and JsonText::append writes the text values. Times go
 * through isoTime(), which splits milliseconds into days and a rest and leaves the calendar to
 * civilFromDays().
 */
#include "engine/policy/DecisionFormatter.h"

#include <cstdio>

#include "util/JsonText.h"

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
    // Moves day 0 to 0000-03-01, so that a leap day comes last in its year. Day 0 of 1970 becomes
    // 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives day 1, month 1 and year 369
    // + 1600 + 1 = 1970.
    days += 719468;
    // Rounds down for negative days too: -1 gives era -1, where plain division would give 0 and a
    // negative doe.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March as 0, so 10 and 11 are January and February of the next civil
    // year, hence the 1 added to the year below.
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

void appendUnsigned(std::string& out, uint64_t v) {
    out += std::to_string(v);
}

}  // namespace

std::string DecisionFormatter::isoTime(int64_t milliseconds) {
    int64_t days = milliseconds / 86400000;
    int64_t rest = milliseconds % 86400000;
    // Division truncates towards zero, so a time before 1970 borrows a day: -1 gives rest 86399999
    // and day -1, or 1969-12-31T23:59:59.999Z.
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

std::string DecisionFormatter::jsonLine(const Decision& d) {
    std::string out = "{\"time\":";
    quarl_util::JsonText::append(out, isoTime(d.timeMilliseconds));
    out += ",\"url\":";
    quarl_util::JsonText::append(out, d.url);
    // An empty file name leaves its key out, as an empty path does for a match, while "rules" and
    // "notes" are written even as empty arrays.
    if (!d.fileName.empty()) {
        out += ",\"fileName\":";
        quarl_util::JsonText::append(out, d.fileName);
    }
    out += ",\"method\":";
    quarl_util::JsonText::append(out, d.method);
    out += ",\"session\":";
    quarl_util::JsonText::append(out, d.session);
    out += ",\"requestID\":" + std::to_string(d.requestId);
    out += ",\"verdict\":";
    quarl_util::JsonText::append(out, actionName(d.verdict));
    out += ",\"reason\":";
    quarl_util::JsonText::append(out, reasonName(d.reason));
    out += ",\"rules\":[";
    for (size_t r = 0; r < d.rules.size(); ++r) {
        const RuleHit& hit = d.rules[r];
        out += r == 0 ? "{\"id\":" : ",{\"id\":";
        quarl_util::JsonText::append(out, hit.id);
        out += ",\"detector\":";
        quarl_util::JsonText::append(out, detectorName(hit.detector));
        out += ",\"action\":";
        quarl_util::JsonText::append(out, actionName(hit.action));
        out += ",\"count\":";
        // The count can exceed the length of the "matches" array, which holds only the matches
        // that were kept.
        appendUnsigned(out, hit.count);
        out += ",\"matches\":[";
        for (size_t m = 0; m < hit.matches.size(); ++m) {
            const MatchRecord& match = hit.matches[m];
            out += m == 0 ? "{\"scope\":" : ",{\"scope\":";
            quarl_util::JsonText::append(out, match.scope);
            if (!match.path.empty()) {
                out += ",\"path\":";
                quarl_util::JsonText::append(out, match.path);
            }
            out += ",\"offset\":";
            appendUnsigned(out, match.offset);
            out += ",\"length\":";
            appendUnsigned(out, match.length);
            out += ",\"preview\":";
            quarl_util::JsonText::append(out, match.preview);
            out += '}';
        }
        out += "]}";
    }
    out += "],\"notes\":[";
    for (size_t n = 0; n < d.notes.size(); ++n) {
        if (n > 0) {
            out += ',';
        }
        quarl_util::JsonText::append(out, d.notes[n]);
    }
    out += "],\"bodyBytes\":";
    appendUnsigned(out, d.bodyBytes);
    out += "}\n";
    return out;
}

}  // namespace quarl_agent
