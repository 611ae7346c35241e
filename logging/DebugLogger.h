#pragma once

#include <string>

#include "logging/Logger.h"

namespace quarl_util {

// The fallback logger: writes each statement at or above its threshold as one
// line (logging/DebugLine.h) with the local time and the calling thread's ID
// to the debugger output. The exception form writes the message followed by
// " [", the exception's message text and "]".
//
// Thread safety: any thread; each line is one debugger-output call.
class DebugLogger : public Logger {
  public:
    DebugLogger(std::wstring name, int threshold);
    ~DebugLogger() override;

    bool isLoggable(int level) const override;
    void log(int level, const wchar_t* message, const Exception& exception,
             const wchar_t* sourceFile, int line) override;
    void log(int level, const wchar_t* message, const wchar_t* sourceFile, int line) override;

    const std::wstring& name() const { return name_; }
    int threshold() const { return threshold_; }

  private:
    void write(int level, const wchar_t* message, const wchar_t* sourceFile, int line) noexcept;

    std::wstring name_;  // printed in every line
    int threshold_;      // lowest level written
};

}  // namespace quarl_util
