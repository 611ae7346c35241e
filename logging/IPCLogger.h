#pragma once

#include <boost/shared_ptr.hpp>

#include <string>

#include "logging/IPCLoggerController.h"
#include "logging/Logger.h"

// The logger the browser layer attaches to the router while the component is
// active: it writes nothing itself and hands every statement, with its own
// name, to the shared IPCLoggerController, which filters it by the log
// server's thresholds for that name and forwards it.
//
// Ownership: shares the controller with the other IPCLogger objects; the last
// one destroys it. Thread safety: as the controller (any thread).
class IPCLogger : public quarl_util::Logger {
  public:
    IPCLogger(std::wstring loggerName, boost::shared_ptr<IPCLoggerController> controller);
    ~IPCLogger() override;

    bool isLoggable(int level) const override;
    void log(int level, const wchar_t* message, const quarl_util::Exception& exception,
             const wchar_t* sourceFile, int line) override;
    void log(int level, const wchar_t* message, const wchar_t* sourceFile, int line) override;

    const std::wstring& loggerName() const { return loggerName_; }

  private:
    std::wstring loggerName_;
    boost::shared_ptr<IPCLoggerController> controller_;  // never null
};
