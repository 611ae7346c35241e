#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dlp/DLPBrowserRequestMarshallable.h"
#include "dlp/ScanVerdict.h"
#include "ipc/PipeStatus.h"
#include "tests/ipc/TestPeer.h"

namespace quarl_test {

// A scriptable scan agent for client tests, on the IPC test peer (real
// message-mode pipes). When a client's connect message arrives it sends the
// configurations the script names, in the order it names; it answers
// open-session and browser requests as scripted, reads and unmasks each
// content file it is told about, deletes it unless told to keep it, and
// records what it saw. The script can be changed between operations.
//
// Threads: the handlers run on the peer's reader thread of each client; every
// public operation may be called from any thread.
class TestAgent {
  public:
    enum class Configurations {
        ClientThenBrowser,
        BrowserThenClient,
        ClientOnly,
        BrowserOnly,
        None,
        DropBeforeAny,   // the agent closes the client's pipe instead of configuring it
        ClientThenDrop,  // the client configuration, then the pipe is closed
    };
    enum class SessionAnswer {
        WithID,             // "S" and a running number, or `sessionID` when set
        Empty,              // an empty SessionId
        Null,               // a null SessionId
        OtherRequestFirst,  // an answer for requestId + 1, then the matching one
        OtherRequestOnly,   // only the answer for requestId + 1
        None,               // no answer
        DropConnection,     // the agent closes the client's pipe instead
    };
    enum class ScanAnswer {
        Matching,           // the verdict for the request's requestID
        OtherRequestFirst,  // a response for requestID + 1 (action 1), then the matching one
        Legacy,             // version 9000000, without errorCode
        None,               // no answer
        DropConnection,     // the agent closes the client's pipe instead
        Configuration,      // a configuration message instead of an answer
        MatchingThenDrop,   // the verdict, then the agent closes the client's pipe
    };
    using VerdictChooser =
        std::function<quarl_dlp::ScanVerdict(const DLPBrowserRequestMarshallable& request)>;

    struct Script {
        Configurations configurations = Configurations::ClientThenBrowser;
        // nullopt sends the attribute as null.
        std::optional<std::wstring> key = std::wstring(L"A1B2C3");
        std::optional<std::wstring> fileDirectory = std::wstring(L"%TEMP%");
        std::optional<std::wstring> installDirectory = std::wstring(L"C:\\Agent");
        SessionAnswer session = SessionAnswer::WithID;
        std::optional<std::wstring> sessionID;  // fixed ID for WithID
        // How long the agent takes before it answers an open-session request
        // (it reads nothing more of that client meanwhile).
        DWORD sessionAnswerDelayMs = 0;
        ScanAnswer scan = ScanAnswer::Matching;
        VerdictChooser verdict;  // empty: action 0, error code 0
        // Which content files to leave on disk; empty: every file is deleted
        // once it has been read.
        std::function<bool(const DLPBrowserRequestMarshallable& request)> keepContent;
    };

    // One browser request as the agent saw it.
    struct Scan {
        size_t client = 0;
        int32_t requestID = 0;
        std::wstring sessionID;
        std::wstring url;
        bool hasContent = false;
        std::wstring contentName;
        std::wstring contentPath;
        std::wstring key;
        bool isComplete = false;
        std::optional<std::vector<uint8_t>> content;  // unmasked; nullopt: unreadable
        quarl_dlp::ScanVerdict verdict;               // what the agent answered (if it did)
        bool kept = false;                            // the file was left on disk
    };

    TestAgent(std::wstring pipeName, Script script);
    TestAgent(const TestAgent&) = delete;
    TestAgent& operator=(const TestAgent&) = delete;
    ~TestAgent();

    // As TestPeer::start.
    PipeStatus start(std::optional<std::wstring> security = PipeServer::currentUserSecurity());
    void stop();
    void setScript(Script script);

    TestPeer& peer() { return peer_; }
    std::vector<Scan> scans() const;
    bool waitForScans(size_t count, DWORD timeoutMs);
    // Session IDs of the close-session messages, in arrival order.
    std::vector<std::wstring> closedSessions() const;
    bool waitForClosedSessions(size_t count, DWORD timeoutMs);
    // Open-session requests seen.
    size_t openSessionRequests() const;
    bool waitForOpenSessionRequests(size_t count, DWORD timeoutMs);

    PipeStatus sendConfiguration(size_t client, const std::optional<std::wstring>& key,
                                 const std::optional<std::wstring>& fileDirectory);
    PipeStatus sendBrowserConfiguration(size_t client,
                                        const std::optional<std::wstring>& installDirectory);

  private:
    void handle(size_t client, const IPCMessageMarshallable& message);
    void onConnect(size_t client, const Script& script);
    void onOpenSession(size_t client, const IPCMessageMarshallable& message, const Script& script);
    void onBrowserRequest(size_t client, const DLPBrowserRequestMarshallable& request,
                          const Script& script);
    PipeStatus sendResponse(size_t client, int32_t requestID, quarl_dlp::ScanVerdict verdict);
    Script script() const;

    TestPeer peer_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    Script script_;                             // guarded by lock_
    std::vector<Scan> scans_;                   // guarded by lock_
    std::vector<std::wstring> closedSessions_;  // guarded by lock_
    size_t openSessionRequests_ = 0;            // guarded by lock_
    uint64_t nextSession_ = 0;                  // guarded by lock_
};

// The unmasked bytes of a content file, read the way an agent reads it
// (sharing read, write and delete); nullopt when it cannot be read.
std::optional<std::vector<uint8_t>> readContentFile(const std::wstring& path,
                                                    const std::wstring& hexKey);

}  // namespace quarl_test
