#include "logging/IPCLogger.h"

#include <utility>

IPCLogger::IPCLogger(std::wstring loggerName, boost::shared_ptr<IPCLoggerController> controller)
    : loggerName_(std::move(loggerName)), controller_(std::move(controller)) {}

IPCLogger::~IPCLogger() = default;

bool IPCLogger::isLoggable(int level) const {
    return controller_ && controller_->isLoggable(loggerName_, level);
}

void IPCLogger::log(int level, const wchar_t* message, const quarl_util::Exception& exception,
                    const wchar_t* sourceFile, int line) {
    if (controller_) {
        controller_->log(loggerName_, level, message, exception, sourceFile, line);
    }
}

void IPCLogger::log(int level, const wchar_t* message, const wchar_t* sourceFile, int line) {
    if (controller_) {
        controller_->log(loggerName_, level, message, sourceFile, line);
    }
}
