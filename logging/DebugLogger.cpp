#include "logging/DebugLogger.h"

#include <windows.h>

#include <time.h>

#include <optional>
#include <utility>

#include "logging/DebugLine.h"
#include "util/DebugOutput.h"

namespace quarl_util {

namespace {

// The local time now, through the run-time library's 64-bit conversion;
// nothing when the conversion fails.
std::optional<DebugLine::LocalTime> localTimeNow() {
    __time64_t now = 0;
    _time64(&now);
    struct tm local = {};
    if (_localtime64_s(&local, &now) != 0) {
        return std::nullopt;
    }
    return DebugLine::LocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                local.tm_hour,        local.tm_min,     local.tm_sec};
}

}  // namespace

DebugLogger::DebugLogger(std::wstring name, int threshold)
    : name_(std::move(name)), threshold_(threshold) {}

DebugLogger::~DebugLogger() = default;

bool DebugLogger::isLoggable(int level) const {
    return level >= threshold_;
}

void DebugLogger::log(int level, const wchar_t* message, const Exception& exception,
                      const wchar_t* sourceFile, int line) {
    if (!isLoggable(level)) {
        return;
    }
    try {
        const std::wstring text = std::wstring(message != nullptr ? message : L"") + L" [" +
                                  exception.getMessage() + L"]";
        write(level, text.c_str(), sourceFile, line);
    } catch (...) {
        // Out of memory for the text: the statement is dropped.
    }
}

void DebugLogger::log(int level, const wchar_t* message, const wchar_t* sourceFile, int line) {
    if (!isLoggable(level)) {
        return;
    }
    write(level, message, sourceFile, line);
}

void DebugLogger::write(int level, const wchar_t* message, const wchar_t* sourceFile,
                        int line) noexcept {
    try {
        debugOutput(DebugLine::format(localTimeNow(), GetCurrentThreadId(), level, name_, message,
                                      sourceFile, line));
    } catch (...) {
        // Out of memory for the line: the statement is dropped.
    }
}

}  // namespace quarl_util
