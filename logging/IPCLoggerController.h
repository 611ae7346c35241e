#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ipc/IPCClient.h"
#include "ipc/IPCConnection.h"
#include "logging/LogRecord.h"
#include "util/CriticalSection.h"
#include "util/Exception.h"
#include "util/ScopedHandle.h"

// Forwards log statements to the agent's log server and keeps the thresholds
// the server wants. Calling threads only test the level and append to a
// bounded queue (kQueueBound records, the oldest dropped first); a sender
// thread of the controller's own connects on demand, sends every queued
// record over one connection per wake-up, asks for the configuration at most
// once per refresh interval, and after the idle time-out without work
// disconnects and ends. The next statement starts a new sender thread.
//
// Configuration: levelMap holds a threshold per logger name; "DefaultLevel"
// (3 until the server says otherwise) applies to every other name. A received
// IPCLoggingConfigMarshallable replaces the whole map.
//
// Ownership: held through boost::shared_ptr by the IPCLogger objects that use
// it; the last one destroys it. It owns its client, queue, events and thread.
//
// Threads: any thread may call isLoggable and log; nothing is thrown to them
// and they never wait for the pipe. Configurations are applied on the
// client's listener thread. Failures of the sender thread go to the debugger
// output. Locks: levelLock_ (thresholds and the refresh time) and queueLock_
// (the queue) are never held together; startLock_ is taken last, under
// either of them. The destructor must not run concurrently with other calls.
class IPCLoggerController : public IPCConnection::IPCListener {
  public:
    using TickSource = std::function<uint32_t()>;  // milliseconds, may wrap

    static constexpr size_t kQueueBound = 30;
    static constexpr DWORD kIdleTimeoutMs = 20000;             // sender thread without work
    static constexpr DWORD kConfigRefreshIntervalMs = 300000;  // between configuration requests
    static constexpr DWORD kShutdownWaitMs = 3000;             // for the sender thread to finish
    static constexpr int kDefaultThreshold = 3;
    static const wchar_t* const kLogServerPipeName;  // "IPCLogServer"
    static const wchar_t* const kDefaultLevelName;   // "DefaultLevel"

    // Production uses the defaults; tests pass a pipe name of their own,
    // short time-outs and a tick source they control.
    struct Options {
        std::wstring pipeName = kLogServerPipeName;
        DWORD idleTimeoutMs = kIdleTimeoutMs;
        DWORD configRefreshIntervalMs = kConfigRefreshIntervalMs;
        TickSource ticks;  // empty: GetTickCount
        // Bounds the connect message and every send; the disconnect message
        // has IPCConnection's own short bound.
        DWORD writeTimeoutMs = IPCClient::kWriteTimeoutMs;
    };

    IPCLoggerController();
    explicit IPCLoggerController(Options options);
    IPCLoggerController(const IPCLoggerController&) = delete;
    IPCLoggerController& operator=(const IPCLoggerController&) = delete;
    // Stops the sender thread (waiting up to kShutdownWaitMs, then closing the
    // pipe under a send or connect the server does not take), joins it,
    // disconnects (the disconnect message has IPCConnection's short bound)
    // and discards whatever is still queued.
    ~IPCLoggerController() override;

    // Whether a statement of `level` from `loggerName` is wanted. When the
    // configuration is due, also wakes the sender thread to ask for it.
    bool isLoggable(const std::wstring& loggerName, int level);
    // Queues the statement if it is loggable. The exception form sends the
    // message followed directly by "[", the exception's text and "]".
    void log(const std::wstring& loggerName, int level, const wchar_t* message,
             const quarl_util::Exception& exception, const wchar_t* sourceFile, int line) noexcept;
    void log(const std::wstring& loggerName, int level, const wchar_t* message,
             const wchar_t* sourceFile, int line) noexcept;

    // IPCConnection::IPCListener, on the connection's listener thread.
    void connectionStatusChanged(IPCConnection* connection, bool disconnected) override;
    void messageReceived(IPCConnection* connection, IPCMessageMarshallable* message) override;
    void registerTypes(quarl_communication_dataflow::MarshallableTypeRegistrar* registrar) override;

    // The messages waiting in the queue, oldest first.
    std::vector<std::wstring> queuedMessagesForTesting() const;
    bool senderRunningForTesting() const { return threadRunning_; }

  private:
    enum class Work { None, Queue, Config };

    static unsigned __stdcall senderThreadMain(void* self);
    void runSender() noexcept;
    void senderLoop();
    Work workOrExit(DWORD waitResult);
    void disconnectIdle();
    void startSender();
    void queueRecord(LogRecord record);
    void logText(const std::wstring& loggerName, int level, std::wstring message,
                 const wchar_t* sourceFile, int line) noexcept;
    bool configDueLocked() const;  // levelLock_ held
    bool ensureConnected();
    void flushQueue();
    void requestConfiguration();
    bool sendRecord(const LogRecord& record);
    void requeueFront(std::deque<LogRecord>& records);
    uint32_t now() const { return ticks_(); }

    const std::wstring pipeName_;
    const DWORD idleTimeoutMs_;
    const DWORD configRefreshIntervalMs_;
    const TickSource ticks_;
    const DWORD writeTimeoutMs_;
    const std::wstring defaultLevelKey_ = kDefaultLevelName;

    mutable quarl_util::CriticalSection levelLock_;
    std::map<std::wstring, int> levelMap_;  // guarded by levelLock_
    uint32_t lastConfigRequest_ = 0;        // guarded by levelLock_
    bool configRequested_ = false;          // guarded by levelLock_; false: due at once

    mutable quarl_util::CriticalSection queueLock_;
    std::deque<LogRecord> queue_;  // guarded by queueLock_; oldest first
    bool queueSignalled_ = false;  // guarded by queueLock_; queueEvent_ set, sender not yet woken

    quarl_util::CriticalSection startLock_;  // serialises starting the sender thread
    quarl_util::ScopedHandle thread_;        // guarded by startLock_; the last sender thread

    std::atomic<bool> stopping_{false};       // set by the destructor: discard everything
    std::atomic<bool> threadRunning_{false};  // a sender thread has not finished its loop

    quarl_util::ScopedHandle queueEvent_;   // auto-reset: a record was queued
    quarl_util::ScopedHandle configEvent_;  // auto-reset, initially set: a request is due
    quarl_util::ScopedHandle stopEvent_;    // auto-reset: the sender thread must end

    // Destroyed first (declared last): its listener thread calls into this object.
    std::unique_ptr<IPCClient> client_;  // lists this controller as its one listener
};
