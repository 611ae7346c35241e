#pragma once

#include <cstdint>
#include <string>

// One log statement waiting in the forwarding queue: what the calling thread
// captured, sent later by the controller's sender thread. A plain value.
struct LogRecord {
    std::wstring loggerName;
    int logLevel = 0;
    uint32_t processID = 0;  // GetCurrentProcessId of the logging process
    uint32_t threadID = 0;   // GetCurrentThreadId of the logging thread
    std::wstring logMessage;
    bool logSourceFileInfo = false;  // true in every statement this system sends
    std::wstring sourceFile;
    int lineNumber = 0;
};
