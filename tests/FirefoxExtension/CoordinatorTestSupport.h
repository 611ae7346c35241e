#pragma once

// Helpers shared by the coordinator's tests: a logger that records what
// reaches the router, and where the test libraries are.

#include <windows.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "logging/DLPLogger.h"
#include "logging/Logger.h"

namespace quarl_test {

// The name of the agent's library, and the folder beside the test programs
// that holds the test build of it.
constexpr const wchar_t* kDetourLibrary = L"netdetour.dll";
constexpr const wchar_t* kInstallFolder = L"agent-install";
// A library beside the test programs and not in the system directory.
constexpr const wchar_t* kBesideLibrary = L"quarl-test-inet.dll";

// One statement as it reached the logger.
struct LogLine {
    int level = 0;
    std::wstring message;
    bool operator==(const LogLine& o) const { return level == o.level && message == o.message; }
};

// ASCII text for failure messages.
inline std::string narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) {
        out += static_cast<char>(c < 0x80 ? c : '?');
    }
    return out;
}

inline std::ostream& operator<<(std::ostream& out, const LogLine& line) {
    return out << "[" << line.level << "] " << narrow(line.message);
}

// The statements of a RecordingLogger; shared with the test, because the
// router owns and deletes the logger.
class LogRecord {
  public:
    void add(int level, const wchar_t* message) {
        std::lock_guard<std::mutex> lock(lock_);
        lines_.push_back(LogLine{level, message != nullptr ? message : L""});
    }
    std::vector<LogLine> lines() const {
        std::lock_guard<std::mutex> lock(lock_);
        return lines_;
    }
    size_t count(const LogLine& line) const {
        size_t n = 0;
        for (const LogLine& l : lines()) {
            n += l == line ? 1 : 0;
        }
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(lock_);
        lines_.clear();
    }

  private:
    mutable std::mutex lock_;
    std::vector<LogLine> lines_;
};

// Writes every level into a LogRecord.
class RecordingLogger : public quarl_util::Logger {
  public:
    explicit RecordingLogger(std::shared_ptr<LogRecord> record) : record_(std::move(record)) {}
    bool isLoggable(int) const override { return true; }
    void log(int level, const wchar_t* message, const quarl_util::Exception&, const wchar_t*,
             int) override {
        record_->add(level, message);
    }
    void log(int level, const wchar_t* message, const wchar_t*, int) override {
        record_->add(level, message);
    }

  private:
    std::shared_ptr<LogRecord> record_;
};

// Attaches a RecordingLogger to `router` for its lifetime.
class RouterRecording {
  public:
    explicit RouterRecording(Logging::DLPLogger& router)
        : router_(router), record_(std::make_shared<LogRecord>()) {
        router_.attachLogger(std::make_unique<RecordingLogger>(record_));
    }
    RouterRecording(const RouterRecording&) = delete;
    RouterRecording& operator=(const RouterRecording&) = delete;
    ~RouterRecording() { router_.detachLogger(); }

    LogRecord& record() { return *record_; }

  private:
    Logging::DLPLogger& router_;
    std::shared_ptr<LogRecord> record_;
};

// The folder of the running test program, without a separator at its end.
inline std::wstring programDirectory() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L"\\/"));
}

// The folder that holds the test build of netdetour.dll.
inline std::wstring testInstallDirectory() {
    return programDirectory() + L"\\" + kInstallFolder;
}

inline bool moduleLoaded(const wchar_t* name) {
    return GetModuleHandleW(name) != nullptr;
}

// "CSTATUS : 0x..." as the coordinator logs a status at level 2.
inline LogLine statusLine(unsigned status) {
    wchar_t text[64];
    _snwprintf(text, 64, L"CSTATUS : 0x%x", status);
    text[63] = L'\0';
    return LogLine{2, text};
}

inline LogLine messageLine(int level, const std::wstring& message) {
    return LogLine{level, L"Message : " + message};
}

}  // namespace quarl_test
