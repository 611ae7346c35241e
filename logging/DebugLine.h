#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarl_util {

// The text of one debugger-output log line, built from given values so that
// any time, thread, level and name can be shown:
//
//   MM/DD/YYYY hh:mm:ss  TTTTT  LEVEL    NAME_PADDED_TO_15    message    file(line)\n
//
//   1  local time: 2-digit month, day, hour, minute, second and 4-digit year,
//      zero-padded; then two spaces. Left out, with its spaces, when there is
//      no local time.
//   2  thread ID, unsigned decimal right-aligned in 5 columns (longer IDs are
//      written whole); two spaces
//   3  the 7-character level name ("UNKNOWN" for a value outside 0..6); two spaces
//   4  logger name left-aligned in 15 columns (a longer name is written
//      whole); four spaces
//   5  the message, unchanged
//   6  only with a source file: four spaces, the file, and "(" line ")" unless
//      the line is 0
//   7  one line feed
//
// Pure functions of their arguments; any thread.
class DebugLine {
  public:
    struct LocalTime {
        int year;    // e.g. 2024
        int month;   // 1..12
        int day;     // 1..31
        int hour;    // 0..23
        int minute;  // 0..59
        int second;  // 0..60
    };

    // The 7-character name of a level, "UNKNOWN" for any other value.
    static const wchar_t* levelName(int level);

    // `time` absent: the local-time conversion failed. `sourceFile` null: no
    // source. A null message counts as empty.
    static std::wstring format(const std::optional<LocalTime>& time, uint32_t threadId, int level,
                               const std::wstring& loggerName, const wchar_t* message,
                               const wchar_t* sourceFile, int line);
};

}  // namespace quarl_util
