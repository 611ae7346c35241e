#include "logging/IPCLoggerController.h"

#include <process.h>

#include <iterator>
#include <new>
#include <utility>

#include "ipc/IPCException.h"
#include "logging/IPCLogStatementMarshallable.h"
#include "logging/IPCLoggerLevelMarshallable.h"
#include "logging/IPCLoggingConfigMarshallable.h"
#include "logging/IPCLoggingConfigRequestMarshallable.h"
#include "util/AutoLock.h"
#include "util/DebugOutput.h"

using quarl_communication_dataflow::MarshallableTypeRegistrar;
using quarl_util::AutoLock;
using quarl_util::debugOutput;

const wchar_t* const IPCLoggerController::kLogServerPipeName = L"IPCLogServer";
const wchar_t* const IPCLoggerController::kDefaultLevelName = L"DefaultLevel";

namespace {

IPCLoggerController::TickSource tickSourceOr(IPCLoggerController::TickSource ticks) {
    if (ticks) {
        return ticks;
    }
    return [] { return static_cast<uint32_t>(GetTickCount()); };
}

// Sign-extends a 32-bit Windows ID, as the statement's 64-bit fields carry it.
int64_t signExtended(uint32_t id) {
    return static_cast<int64_t>(static_cast<int32_t>(id));
}

}  // namespace

IPCLoggerController::IPCLoggerController() : IPCLoggerController(Options{}) {}

IPCLoggerController::IPCLoggerController(Options options)
    : pipeName_(std::move(options.pipeName)),
      idleTimeoutMs_(options.idleTimeoutMs),
      configRefreshIntervalMs_(options.configRefreshIntervalMs),
      ticks_(tickSourceOr(std::move(options.ticks))),
      writeTimeoutMs_(options.writeTimeoutMs),
      queueEvent_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      configEvent_(CreateEventW(nullptr, FALSE, TRUE, nullptr)),
      stopEvent_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
    levelMap_[kDefaultLevelName] = kDefaultThreshold;
    try {
        client_ =
            std::make_unique<IPCClient>(std::to_wstring(GetCurrentProcessId()), writeTimeoutMs_);
        client_->addListener(this);
    } catch (const std::bad_alloc&) {
        debugOutput(L"IPCLoggerController[Init]: Failed to allocate memory for IPC");
        return;
    }
    startSender();
}

IPCLoggerController::~IPCLoggerController() {
    stopping_ = true;
    SetEvent(stopEvent_.get());
    {
        AutoLock start(&startLock_);  // no sender thread starts from now on
    }
    if (thread_.isValid()) {
        if (WaitForSingleObject(thread_.get(), kShutdownWaitMs) != WAIT_OBJECT_0) {
            // Blocked in a send that the server does not take (or in a
            // connect): closing the pipe under it ends the send, and with
            // stopping_ set nothing else is sent.
            if (client_) {
                client_->abort();
            }
            WaitForSingleObject(thread_.get(), INFINITE);
        }
        thread_.reset();
    }
    if (client_ && client_->isConnected()) {
        try {
            client_->disconnect();
        } catch (const IPCException& e) {
            debugOutput(e.getMessage());
        } catch (...) {
            debugOutput(L"Unknown IPC exception");
        }
    }
    if (client_) {
        // Nothing can be connected after abort, so the client lets this
        // controller go instead of deleting it with its listeners.
        client_->abort();
        client_->removeListener(this);
        client_.reset();  // joins the listener thread before the locks go
    }
}

bool IPCLoggerController::configDueLocked() const {
    // Unsigned 32-bit arithmetic: correct across a wrap of the tick counter.
    return !configRequested_ || now() - lastConfigRequest_ >= configRefreshIntervalMs_;
}

bool IPCLoggerController::isLoggable(const std::wstring& loggerName, int level) {
    AutoLock lock(&levelLock_);
    if (configDueLocked() && !stopping_) {
        SetEvent(configEvent_.get());
        startSender();
    }
    auto it = levelMap_.find(loggerName);
    if (it == levelMap_.end()) {
        it = levelMap_.find(defaultLevelKey_);  // no temporary string: no allocation
    }
    return it == levelMap_.end() || level >= it->second;
}

void IPCLoggerController::log(const std::wstring& loggerName, int level, const wchar_t* message,
                              const quarl_util::Exception& exception, const wchar_t* sourceFile,
                              int line) noexcept {
    try {
        if (!isLoggable(loggerName, level)) {
            return;
        }
        std::wstring text = message != nullptr ? message : L"";
        text += L"[";
        text += exception.getMessage();
        text += L"]";
        logText(loggerName, level, std::move(text), sourceFile, line);
    } catch (...) {
        // Out of memory for the statement: dropped silently.
    }
}

void IPCLoggerController::log(const std::wstring& loggerName, int level, const wchar_t* message,
                              const wchar_t* sourceFile, int line) noexcept {
    try {
        if (!isLoggable(loggerName, level)) {
            return;
        }
        logText(loggerName, level, message != nullptr ? message : L"", sourceFile, line);
    } catch (...) {
        // Out of memory for the statement: dropped silently.
    }
}

void IPCLoggerController::logText(const std::wstring& loggerName, int level, std::wstring message,
                                  const wchar_t* sourceFile, int line) noexcept {
    try {
        LogRecord record;
        record.loggerName = loggerName;
        record.logLevel = level;
        record.processID = GetCurrentProcessId();
        record.threadID = GetCurrentThreadId();
        record.logMessage = std::move(message);
        record.logSourceFileInfo = true;
        record.sourceFile = sourceFile != nullptr ? sourceFile : L"";
        record.lineNumber = line;
        queueRecord(std::move(record));
    } catch (...) {
        // Out of memory for the record: dropped silently.
    }
}

void IPCLoggerController::queueRecord(LogRecord record) {
    {
        AutoLock lock(&queueLock_);
        if (stopping_) {
            return;
        }
        if (queue_.size() >= kQueueBound) {
            queue_.pop_front();
        }
        queue_.push_back(std::move(record));
        // One signal per wake-up of the sender: while one is pending the
        // sender has not yet taken the queue, so it will see this record.
        // (Every signal costs a kernel call, which the calling thread should
        // not pay per statement.)
        if (!queueSignalled_) {
            queueSignalled_ = true;
            SetEvent(queueEvent_.get());
        }
    }
    // Started after the signal: a sender thread that is about to end sees the
    // event, or has already cleared threadRunning_ so that a new one starts.
    startSender();
}

void IPCLoggerController::startSender() {
    AutoLock start(&startLock_);
    if (threadRunning_ || stopping_ || !client_) {
        return;
    }
    if (thread_.isValid()) {
        // The previous thread has left its loop and takes no lock any more.
        WaitForSingleObject(thread_.get(), INFINITE);
        thread_.reset();
    }
    const uintptr_t thread =
        _beginthreadex(nullptr, 0, &IPCLoggerController::senderThreadMain, this, 0, nullptr);
    if (thread == 0) {
        debugOutput(L"IPCLoggerController: Failed to start the sender thread");
        return;
    }
    thread_.reset(reinterpret_cast<HANDLE>(thread));
    threadRunning_ = true;
}

unsigned __stdcall IPCLoggerController::senderThreadMain(void* self) {
    static_cast<IPCLoggerController*>(self)->runSender();
    return 0;
}

void IPCLoggerController::runSender() noexcept {
    try {
        senderLoop();
    } catch (...) {
        debugOutput(L"IPCLoggerController: Unknown error");
        AutoLock start(&startLock_);
        threadRunning_ = false;
    }
}

void IPCLoggerController::senderLoop() {
    const HANDLE events[] = {queueEvent_.get(), configEvent_.get(), stopEvent_.get()};
    for (;;) {
        if (stopping_) {
            break;
        }
        // The first signalled event in this order wins.
        const DWORD result = WaitForMultipleObjects(3, events, FALSE, idleTimeoutMs_);
        Work work = Work::None;
        if (result == WAIT_OBJECT_0) {
            work = Work::Queue;
        } else if (result == WAIT_OBJECT_0 + 1) {
            work = Work::Config;
        } else if (result == WAIT_OBJECT_0 + 2) {
            break;
        } else {
            work = workOrExit(result);
            if (work == Work::None) {
                return;  // threadRunning_ is already clear
            }
        }
        if (work == Work::Queue) {
            flushQueue();
        } else {
            requestConfiguration();
        }
    }
    AutoLock start(&startLock_);
    threadRunning_ = false;
}

IPCLoggerController::Work IPCLoggerController::workOrExit(DWORD waitResult) {
    // Idle (or the wait failed): give the pipe back to the server.
    disconnectIdle();
    AutoLock start(&startLock_);
    if (waitResult == WAIT_TIMEOUT && !stopping_) {
        // Work that arrived during the disconnect was signalled while this
        // thread still counted as running: take it instead of ending.
        const HANDLE pending[] = {queueEvent_.get(), configEvent_.get()};
        const DWORD late = WaitForMultipleObjects(2, pending, FALSE, 0);
        if (late == WAIT_OBJECT_0) {
            return Work::Queue;
        }
        if (late == WAIT_OBJECT_0 + 1) {
            return Work::Config;
        }
    }
    threadRunning_ = false;
    return Work::None;
}

void IPCLoggerController::disconnectIdle() {
    if (!client_ || !client_->isConnected()) {
        return;
    }
    try {
        client_->disconnect();
    } catch (const IPCException& e) {
        debugOutput(e.getMessage());
    } catch (...) {
        debugOutput(L"Unknown IPC exception");
    }
}

bool IPCLoggerController::ensureConnected() {
    if (!client_) {
        return false;
    }
    if (client_->isConnected()) {
        return true;
    }
    try {
        client_->connect(pipeName_);
        return true;
    } catch (const IPCException& e) {
        debugOutput(e.getMessage());
    } catch (...) {
        debugOutput(L"IPCLoggerController: Unknown error");
    }
    return false;
}

void IPCLoggerController::flushQueue() {
    {
        AutoLock lock(&queueLock_);
        queueSignalled_ = false;  // the signal was taken; the next record signals again
    }
    const bool connected = ensureConnected();
    requestConfiguration();
    if (!connected) {
        return;  // the records stay queued for the next flush
    }
    std::deque<LogRecord> taken;
    {
        AutoLock lock(&queueLock_);
        taken.swap(queue_);
    }
    while (!taken.empty()) {
        if (stopping_) {
            return;  // discarded
        }
        const LogRecord record = std::move(taken.front());
        taken.pop_front();
        if (!sendRecord(record)) {
            // The failed record is lost; the connection is likely broken, so
            // drop it and let the next flush reconnect for the others.
            disconnectIdle();
            requeueFront(taken);
            return;
        }
    }
}

void IPCLoggerController::requeueFront(std::deque<LogRecord>& records) {
    AutoLock lock(&queueLock_);
    if (stopping_) {
        return;
    }
    queue_.insert(queue_.begin(), std::make_move_iterator(records.begin()),
                  std::make_move_iterator(records.end()));
    while (queue_.size() > kQueueBound) {
        queue_.pop_front();
    }
    if (!queue_.empty() && !queueSignalled_) {
        queueSignalled_ = true;
        SetEvent(queueEvent_.get());  // retry at once, on a new connection
    }
}

void IPCLoggerController::requestConfiguration() {
    {
        AutoLock lock(&levelLock_);
        if (!configDueLocked()) {
            return;
        }
        // Noted before the attempt: a failed request is not repeated before
        // the refresh interval has passed.
        lastConfigRequest_ = now();
        configRequested_ = true;
    }
    if (stopping_ || !ensureConnected()) {
        return;
    }
    try {
        client_->send(std::make_unique<IPCLoggingConfigRequestMarshallable>());
    } catch (const IPCException& e) {
        debugOutput(e.getMessage());
    }
}

bool IPCLoggerController::sendRecord(const LogRecord& record) {
    // The configuration may have changed since the record was queued.
    if (!isLoggable(record.loggerName, record.logLevel)) {
        return true;
    }
    auto statement = std::make_unique<IPCLogStatementMarshallable>();
    statement->setLoggerName(record.loggerName);
    statement->setLogLevel(record.logLevel);
    statement->setProcessID(signExtended(record.processID));
    statement->setThreadID(signExtended(record.threadID));
    statement->setLogMessage(record.logMessage);
    statement->setLogSourceFileInfo(record.logSourceFileInfo);
    statement->setSourceFile(record.sourceFile);
    statement->setLineNumber(record.lineNumber);
    try {
        client_->send(std::move(statement));
        return true;
    } catch (const IPCException& e) {
        debugOutput(e.getMessage());
    }
    return false;
}

void IPCLoggerController::connectionStatusChanged(IPCConnection*, bool) {}

void IPCLoggerController::messageReceived(IPCConnection*, IPCMessageMarshallable* message) {
    if (message == nullptr || message->typeCode() != IPCLoggingConfigMarshallable::kTypeCode) {
        return;
    }
    const auto* config = dynamic_cast<const IPCLoggingConfigMarshallable*>(message);
    if (config == nullptr) {
        return;
    }
    try {
        std::map<std::wstring, int> levels;
        levels[kDefaultLevelName] = kDefaultThreshold;
        const auto& entries = config->loggerLevels();
        for (size_t i = 0; i < entries.size(); ++i) {
            const auto* entry = dynamic_cast<const IPCLoggerLevelMarshallable*>(entries.at(i));
            if (entry != nullptr) {
                levels[entry->effectiveLoggerName()] = entry->getLogLevel();
            }
        }
        AutoLock lock(&levelLock_);
        levelMap_.swap(levels);
    } catch (const std::bad_alloc&) {
        debugOutput(L"IPCLoggerController: Failed to allocate memory for the configuration");
    }
}

void IPCLoggerController::registerTypes(MarshallableTypeRegistrar* registrar) {
    registrar->registerType(IPCLoggingConfigMarshallable::kTypeCode,
                            &MarshallableTypeRegistrar::factory<IPCLoggingConfigMarshallable>);
    registrar->registerType(IPCLoggerLevelMarshallable::kTypeCode,
                            &MarshallableTypeRegistrar::factory<IPCLoggerLevelMarshallable>);
}

std::vector<std::wstring> IPCLoggerController::queuedMessagesForTesting() const {
    AutoLock lock(&queueLock_);
    std::vector<std::wstring> messages;
    for (const LogRecord& record : queue_) {
        messages.push_back(record.logMessage);
    }
    return messages;
}
