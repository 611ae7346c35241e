#pragma once

#include "logging/DLPLogger.h"

namespace Logging {

// The printf-like entry of the browser layer. The format follows the wide
// printf conventions of the Windows run-time library (msvcrt), in which %s
// takes a wide string (%S or %hs a narrow one); the browser layer uses %s, %d,
// %x and %X.
//
// 1. A null format or source file: DLPLogger::kInvalidArgument, nothing logged.
// 2. The level is tested first: a filtered statement is never formatted and
//    costs one lock and one virtual call.
// 3. Otherwise, under the router's printing lock, the text is formatted into
//    a buffer on the stack; a text longer than kMaxMessageChars is cut to its
//    first kMaxMessageChars characters, silently. The active logger's plain
//    log gets it.
// Returns DLPLogger::kOk in every other case. Never throws. Any thread.
int logPrintf(DLPLogger& router, int level, const wchar_t* sourceFile, int line,
              const wchar_t* format, ...);

// The longest message that reaches a logger through logPrintf.
constexpr int kMaxMessageChars = 10238;

}  // namespace Logging
