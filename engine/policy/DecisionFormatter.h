#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/policy/Decision.h"

namespace quarl_agent {

// A decision as one line of JSON (no line break inside, "\n" at the end):
//
//   {"time":"2026-12-22T18:45:00.123Z","url":"https://shop.example/pay",
//    "method":"POST","session":"S1","requestID":7,"verdict":"block",
//    "reason":"rules","rules":[{"id":"cards","detector":"card",
//    "action":"block","count":1,"matches":[{"scope":"body","offset":5,
//    "length":19,"preview":"****1111"}]}],"notes":[],"bodyBytes":24}
//
// Text is written as quarl_util::JsonText writes it: UTF-8 as it is, bytes
// that are not valid UTF-8 as \u00XX (the code point of the same value).
class DecisionFormatter {
  public:
    static std::string jsonLine(const Decision& decision);
    // "YYYY-MM-DDTHH:MM:SS.mmmZ"
    static std::string isoTime(int64_t milliseconds);
};

}  // namespace quarl_agent
