#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quarl_agent {

// The logger thresholds the log server hands out, read from the `[levels]`
// section of the policy file:
//
//   [levels]
//   DefaultLevel = "INFO"      # the threshold of every logger not named
//   "DLPLogger" = 2            # a level number 0 to 6, or a name
//   netdetour = "WARNING"
//
// Names are bare (letters, digits, '_', '-', '.') or in double quotes; levels
// are a number 0 to 6 or one of FINEST, FINER, FINE, INFO, ADMIN, WARNING,
// SEVERE, quoted or bare. '#' starts a comment. Other sections are skipped
// line by line (they belong to the policy), and so is everything before the
// first section header. A file without the section gives no levels: the
// clients keep their own defaults.
class LoggingLevels {
  public:
    using Levels = std::vector<std::pair<std::wstring, int32_t>>;

    struct Result {
        bool ok = false;
        Levels levels;
        // Where the first error is (1-based) and what it is; only when !ok.
        int line = 0;
        int column = 0;
        std::wstring message;
    };

    // `text` is the file's content, UTF-8 (names outside ASCII are kept as
    // their bytes widened one by one).
    static Result parse(const std::string& text);
    // The level of a name (FINEST to SEVERE) or a number text ("0" to "6");
    // -1 for anything else.
    static int32_t levelOf(const std::string& text);
};

}  // namespace quarl_agent
