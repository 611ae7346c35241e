#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dlp/DLPClient.h"
#include "dlp/DLPTimeouts.h"
#include "util/CriticalSection.h"
#include "util/TimedMutexLock.h"

namespace quarl_dlp {

// A DLPClient that also opens and closes the agent's sessions. A request names
// the session it belongs to; openSession asks the agent for a new session ID
// and waits for the answer with the same request ID, closeSession tells the
// agent that a session ended and waits for nothing. The client does not
// remember sessions: the caller keeps the ID.
//
// The open-session request can go out ahead of its answer: sendOpenSession
// sends it and returns, awaitSession waits for the answer later, so a caller
// can write the content file while the agent answers.
//
// Threads: openSession and a pending session (from sendOpenSession until it
// is awaited or destroyed) are serialised with sendRequest and other
// sessions on sendMutex; closeSession takes connectionMutex only, so it can
// go out while another thread awaits an answer. The listener thread calls
// messageReceived and registerTypes.
template <typename T>
class DLPSessionClient : public DLPClient<T> {
  public:
    // An open-session request that was sent and whose answer is not awaited
    // yet. It holds sendMutex, so it belongs to the thread that made it: that
    // thread awaits it or destroys it, and nothing else awaits an answer of
    // this client meanwhile. Destroyed unawaited, it stops waiting for the
    // answer (a later answer is ignored; the agent's session stays open).
    class PendingSession {
      public:
        PendingSession(const PendingSession&) = delete;
        PendingSession& operator=(const PendingSession&) = delete;
        ~PendingSession();

      private:
        friend class DLPSessionClient;
        explicit PendingSession(DLPSessionClient& client) : client_(client) {}

        DLPSessionClient& client_;
        quarl_util::TimedMutexLock send_;
    };

    explicit DLPSessionClient(std::wstring serverName, DLPTimeouts timeouts = DLPTimeouts());
    ~DLPSessionClient() override;

    // The new session's ID. Throws code 1 "Concurrent send operations causing
    // delay" or "Failed to open session. Request timed out", code 3 "Not
    // Connected" or the IPC text, code 5 "Failed to get a valid session ID"
    // (an empty or null ID, or a configuration that ended the wait), code 6
    // "Failed to open session. Disconnected from server".
    std::wstring openSession();
    // The first half of openSession: sends the request and returns at once.
    // Throws code 1 "Concurrent send operations causing delay", code 3 "Not
    // Connected" or the IPC text.
    std::unique_ptr<PendingSession> sendOpenSession();
    // The second half: waits up to the session time-out from now for the
    // answer and gives the new session's ID, ending `pending`, which is
    // awaited once. Throws as openSession's wait does (codes 1, 5, 6).
    std::wstring awaitSession(PendingSession& pending);
    // Ends `pending` for a request that will not be scanned, without waiting
    // for the answer: a session that was given already is closed now; one
    // still to come is closed by the listener thread when its answer arrives
    // (for up to kAbandonedLimit such requests). Throws as closeSession.
    void abandonSession(PendingSession& pending);

    static constexpr size_t kAbandonedLimit = 16;
    // Sends the close-session message for `sessionID` (the null-string
    // constant sends a null ID). Throws code 1 "Concurrent send operations
    // causing delay", code 3 "Not Connected" or the IPC text.
    void closeSession(const std::wstring& sessionID);

    void messageReceived(IPCConnection* connection, IPCMessageMarshallable* message) override;
    void registerTypes(quarl_communication_dataflow::MarshallableTypeRegistrar* registrar) override;

  private:
    // Ends the wait for the answer; the ID that arrived, empty if none.
    std::wstring endWaitForSession();
    // On the listener thread: closes the session that the answer `message`
    // gives, when it answers an abandoned request; false when it does not.
    bool closeAbandoned(IPCConnection* connection, const IPCMessageMarshallable& message);

    quarl_util::CriticalSection sessionState_;  // written by the listener thread
    std::wstring sessionID_;                    // guarded: the matching answer's ID
    bool awaitingSession_ = false;              // guarded: an open-session request waits
    int32_t pendingSessionRequestID_ = 0;       // guarded
    std::vector<int32_t> abandoned_;            // guarded: requests whose session is closed
};

}  // namespace quarl_dlp
