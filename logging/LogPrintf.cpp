#include "logging/LogPrintf.h"

#include <stdio.h>

#include "util/AutoLock.h"

namespace Logging {

namespace {

constexpr int kBufferChars = 10240;  // the stack buffer
// _vsnwprintf is the run-time library's own function even when the C++
// library selects the mingw printf family (where %s would be narrow); it
// writes at most `count` characters and no terminator when it truncates.
constexpr size_t kFormatCount = kMaxMessageChars;
static_assert(kMaxMessageChars < kBufferChars, "the terminator needs a place");

}  // namespace

int logPrintfV(DLPLogger& router, int level, const wchar_t* sourceFile, int line,
               const wchar_t* format, va_list arguments) {
    if (format == nullptr || sourceFile == nullptr) {
        return DLPLogger::kInvalidArgument;
    }
    if (!router.isLoggable(level)) {
        return DLPLogger::kOk;
    }
    quarl_util::AutoLock printing(&router.loggerLock_);
    if (!router.active_) {
        return DLPLogger::kOk;
    }
    wchar_t buffer[kBufferChars];
    va_list copy;
    va_copy(copy, arguments);
    const int written = _vsnwprintf(buffer, kFormatCount, format, arguments);
    if (written < 0 || written >= kMaxMessageChars) {
        buffer[kMaxMessageChars] = L'\0';
        // -1 is either truncation (every one of the characters was written)
        // or a formatting error, after which the buffer may hold stack bytes
        // that were never written: those must not reach a log.
        if (written < 0 && _vscwprintf(format, copy) < 0) {
            buffer[0] = L'\0';
        }
    }
    va_end(copy);
    router.active_->log(level, buffer, sourceFile, line);
    return DLPLogger::kOk;
}

int logPrintf(DLPLogger& router, int level, const wchar_t* sourceFile, int line,
              const wchar_t* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = logPrintfV(router, level, sourceFile, line, format, arguments);
    va_end(arguments);
    return result;
}

}  // namespace Logging
