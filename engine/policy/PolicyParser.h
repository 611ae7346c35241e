#pragma once

#include <string>
#include <string_view>

#include "engine/policy/Policy.h"

namespace quarl_agent {

// Reads a policy from its TOML text:
//
//   [policy]
//   name = "default"                    optional
//
//   [limits]                            optional; the defaults shown
//   max_inflated_bytes = 67108864       what gzip/deflate may produce per request
//   max_nesting = 8                     decoders inside decoders
//   on_limit = "report"                 verdict at least this when a cap was reached
//
//   [hosts]                             optional; host suffixes
//   allow = ["updates.example.com"]     allowed without a scan
//   deny = ["paste.example.net"]        blocked without a scan
//
//   [levels]                            optional; the log server's logger
//   DefaultLevel = "INFO"               levels, not read here (see LoggingLevels)
//
//   [[rules]]                           one table per rule, in order
//   id = "cards"                        required, unique
//   detector = "card"                   required (see DetectorKind)
//   action = "block"                    required: block, allow or report
//   scopes = ["body"]                   "url", "body", "headers", "header:NAME"; default body
//   min_count = 1                       matches needed to fire
//   words = ["project falcon"]          required for "keywords", not allowed otherwise
//   context = ["card", "visa"]          optional: one must lie within context_within
//   context_within = 40                 characters of a match (1 to 1000)
//   hosts = ["example.com"]             optional: only for these host suffixes
//   except_hosts = ["pay.example.com"]  optional: not for these
//
// Anything else, a wrong type or a bad value is an error that names its line
// and column.
class PolicyParser {
  public:
    // Throws PolicyError; `fileName` only names the file in messages.
    static Policy parse(std::string_view text, const std::string& fileName);
};

}  // namespace quarl_agent
