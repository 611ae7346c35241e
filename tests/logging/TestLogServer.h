#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/PipeStatus.h"
#include "logging/IPCLogStatementMarshallable.h"
#include "tests/ipc/TestPeer.h"

namespace quarl_test {

// A log server for tests on the scriptable IPC peer: records every statement
// and configuration request, answers each request with the configuration it
// was given (or not at all), pushes a configuration on command, can stall
// (its reader stops taking messages until resume, so the client's pipe fills)
// and can drop a client's connection. A server that is never started is an
// absent server.
//
// Threads: every operation may be called from any thread; stop and the
// destructor release a stall first, then join the peer's threads.
class TestLogServer {
  public:
    using Levels = std::vector<std::pair<std::wstring, int>>;

    static constexpr const wchar_t* kDefaultPipeName = L"IPCLogServer";

    explicit TestLogServer(std::wstring pipeName = kDefaultPipeName);
    TestLogServer(const TestLogServer&) = delete;
    TestLogServer& operator=(const TestLogServer&) = delete;
    ~TestLogServer();

    // As TestPeer::start.
    PipeStatus start(std::optional<std::wstring> security = PipeServer::currentUserSecurity());
    void stop();

    // The answer to every later configuration request.
    void setConfiguration(Levels levels);
    // Requests are recorded but not answered.
    void setAnswerRequests(bool answer);
    // Sends a configuration to the client unasked.
    PipeStatus pushConfiguration(size_t client, const Levels& levels);

    // The reader takes the message it is on, then waits for resume.
    void stall();
    void resume();
    void dropConnection(size_t client) { peer_.close(client); }

    bool waitForStatements(size_t count, DWORD timeoutMs);
    bool waitForConfigRequests(size_t count, DWORD timeoutMs);
    bool waitForClients(size_t count, DWORD timeoutMs) {
        return peer_.waitForClients(count, timeoutMs);
    }
    bool waitForClientGone(size_t client, DWORD timeoutMs) {
        return peer_.waitForClientGone(client, timeoutMs);
    }

    std::vector<IPCLogStatementMarshallable> statements() const;
    std::vector<std::wstring> statementTexts() const;
    size_t configRequests() const;
    size_t clientCount() const { return peer_.clientCount(); }
    // Type codes of everything received, in arrival order (connect,
    // disconnect, requests, statements).
    std::vector<int> receivedTypes() const;

  private:
    void onMessage(TestPeer& peer, size_t client, const IPCMessageMarshallable& message);
    template <typename Predicate>
    bool waitUntil(DWORD timeoutMs, Predicate predicate);

    TestPeer peer_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<IPCLogStatementMarshallable> statements_;  // guarded by lock_
    size_t configRequests_ = 0;                            // guarded by lock_
    Levels configuration_;                                 // guarded by lock_
    bool answer_ = true;                                   // guarded by lock_
    bool stalled_ = false;                                 // guarded by lock_
};

}  // namespace quarl_test
