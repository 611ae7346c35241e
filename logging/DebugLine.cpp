#include "logging/DebugLine.h"

#include <iomanip>
#include <sstream>

namespace quarl_util {

const wchar_t* DebugLine::levelName(int level) {
    static const wchar_t* const kNames[] = {L"FINEST ", L"FINER  ", L"FINE   ", L"INFO   ",
                                            L"ADMIN  ", L"WARNING", L"SEVERE "};
    if (level < 0 || level >= static_cast<int>(sizeof kNames / sizeof kNames[0])) {
        return L"UNKNOWN";
    }
    return kNames[level];
}

std::wstring DebugLine::format(const std::optional<LocalTime>& time, uint32_t threadId, int level,
                               const std::wstring& loggerName, const wchar_t* message,
                               const wchar_t* sourceFile, int line) {
    std::wostringstream out;
    out.fill(L'0');
    if (time) {
        out << std::setw(2) << time->month << L'/' << std::setw(2) << time->day << L'/'
            << std::setw(4) << time->year << L' ' << std::setw(2) << time->hour << L':'
            << std::setw(2) << time->minute << L':' << std::setw(2) << time->second << L"  ";
    }
    out.fill(L' ');
    out << std::right << std::setw(5) << threadId << L"  " << levelName(level) << L"  " << std::left
        << std::setw(15) << loggerName << L"    " << (message != nullptr ? message : L"");
    if (sourceFile != nullptr) {
        out << L"    " << sourceFile;
        if (line != 0) {
            out << L'(' << line << L')';
        }
    }
    out << L'\n';
    return out.str();
}

}  // namespace quarl_util
