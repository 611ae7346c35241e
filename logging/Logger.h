#pragma once

#include "util/Exception.h"

namespace quarl_util {

// Abstract base of every logger: a level test and two ways to write one
// statement. No data members. Levels are those of logging/LogLevel.h.
//
// Strings are borrowed for the call only. A null message counts as empty; a
// null source file means that no source was given. Implementations never
// throw. The router (Logging::DLPLogger) never makes two concurrent calls into
// the logger it holds; other owners say what they guarantee.
class Logger {
  public:
    virtual ~Logger();
    virtual bool isLoggable(int level) const = 0;
    // The exception form: the statement carries the exception's message text.
    virtual void log(int level, const wchar_t* message, const Exception& exception,
                     const wchar_t* sourceFile, int line) = 0;
    virtual void log(int level, const wchar_t* message, const wchar_t* sourceFile, int line) = 0;

  protected:
    Logger() = default;
    Logger(const Logger&) = default;
    Logger& operator=(const Logger&) = default;
};

}  // namespace quarl_util
