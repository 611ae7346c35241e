#pragma once

#include <cstdarg>
#include <memory>

#include "logging/Logger.h"
#include "util/CriticalSection.h"

namespace Logging {

class DLPLogger;

// Formats and writes one statement through the router (see LogPrintf.h).
int logPrintfV(DLPLogger& router, int level, const wchar_t* sourceFile, int line,
               const wchar_t* format, va_list arguments);

// The process-wide log router: holds exactly one active logger and counts
// attachments. At construction, and again after the last detachment, the
// active logger is a fallback DebugLogger named "DefaultDLPLogger" with
// threshold 3. The first attached logger becomes active; loggers attached
// while one is attached are deleted at once.
//
// Ownership: the router owns its active logger and every logger handed to
// attachLogger. Thread safety: any thread may call every operation. Two locks:
// countLock_ guards the count, loggerLock_ the active logger and the printing
// (statements never interleave and the active logger never sees two
// concurrent calls through the router). detachLogger takes countLock_ then
// loggerLock_; nothing takes them in the other order.
class DLPLogger {
  public:
    static constexpr int kOk = 0;
    static constexpr int kInvalidArgument = static_cast<int>(0x80070057u);  // NS_ERROR_INVALID_ARG
    static constexpr int kFallbackThreshold = 3;
    static const wchar_t* const kFallbackName;  // "DefaultDLPLogger"

    DLPLogger();
    DLPLogger(const DLPLogger&) = delete;
    DLPLogger& operator=(const DLPLogger&) = delete;
    virtual ~DLPLogger();

    // The router of the process: created on first use, destroyed at unload.
    static DLPLogger& instance();

    // Takes ownership in every case. Null: kInvalidArgument and no change.
    // The first attachment makes `logger` active (the previous one is
    // deleted); a later one deletes `logger` at once. kOk otherwise.
    int attachLogger(std::unique_ptr<quarl_util::Logger> logger);
    // Releases one attachment (the count never goes below 0); when none is
    // left, a fresh fallback logger replaces the active one, which is deleted.
    void detachLogger();
    // False without an active logger, otherwise the active logger's answer.
    bool isLoggable(int level) const;

    int attachCountForTesting() const;

  private:
    friend int logPrintfV(DLPLogger& router, int level, const wchar_t* sourceFile, int line,
                          const wchar_t* format, va_list arguments);

    static std::unique_ptr<quarl_util::Logger> makeFallback() noexcept;

    int attachCount_ = 0;                         // guarded by countLock_
    std::unique_ptr<quarl_util::Logger> active_;  // guarded by loggerLock_; may be empty
    mutable quarl_util::CriticalSection countLock_;
    mutable quarl_util::CriticalSection loggerLock_;
};

}  // namespace Logging
