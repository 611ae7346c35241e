#include "logging/DLPLogger.h"

#include <new>
#include <utility>

#include "logging/DebugLogger.h"
#include "util/AutoLock.h"

using quarl_util::AutoLock;
using quarl_util::Logger;

namespace Logging {

const wchar_t* const DLPLogger::kFallbackName = L"DefaultDLPLogger";

DLPLogger::DLPLogger() : active_(makeFallback()) {}

DLPLogger::~DLPLogger() = default;

DLPLogger& DLPLogger::instance() {
    static DLPLogger router;
    return router;
}

std::unique_ptr<Logger> DLPLogger::makeFallback() noexcept {
    try {
        return std::make_unique<quarl_util::DebugLogger>(kFallbackName, kFallbackThreshold);
    } catch (const std::bad_alloc&) {
        return nullptr;  // nothing is logged until a logger is attached
    }
}

int DLPLogger::attachLogger(std::unique_ptr<Logger> logger) {
    if (!logger) {
        return kInvalidArgument;
    }
    bool first = false;
    {
        AutoLock count(&countLock_);
        first = ++attachCount_ == 1;
    }
    if (!first) {
        return kOk;  // `logger` is deleted here; the active logger stays
    }
    std::unique_ptr<Logger> previous;
    {
        AutoLock active(&loggerLock_);
        previous = std::exchange(active_, std::move(logger));
    }
    return kOk;  // the previous logger is deleted outside the lock
}

void DLPLogger::detachLogger() {
    std::unique_ptr<Logger> previous;
    AutoLock count(&countLock_);
    if (attachCount_ > 0) {
        --attachCount_;
    }
    if (attachCount_ == 0) {
        std::unique_ptr<Logger> fallback = makeFallback();
        AutoLock active(&loggerLock_);
        previous = std::exchange(active_, std::move(fallback));
    }
}

bool DLPLogger::isLoggable(int level) const {
    AutoLock active(&loggerLock_);
    return active_ && active_->isLoggable(level);
}

int DLPLogger::attachCountForTesting() const {
    AutoLock count(&countLock_);
    return attachCount_;
}

}  // namespace Logging
