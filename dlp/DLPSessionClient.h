#pragma once

#include <cstdint>
#include <string>

#include "dlp/DLPClient.h"
#include "dlp/DLPTimeouts.h"
#include "util/CriticalSection.h"

namespace quarl_dlp {

// A DLPClient that also opens and closes the agent's sessions. A request names
// the session it belongs to; openSession asks the agent for a new session ID
// and waits for the answer with the same request ID, closeSession tells the
// agent that a session ended and waits for nothing. The client does not
// remember sessions: the caller keeps the ID.
//
// Threads: openSession is serialised with sendRequest and other openSession
// calls on sendMutex; closeSession takes connectionMutex only, so it can go
// out while another thread awaits an answer. The listener thread calls
// messageReceived and registerTypes.
template <typename T>
class DLPSessionClient : public DLPClient<T> {
  public:
    explicit DLPSessionClient(std::wstring serverName, DLPTimeouts timeouts = DLPTimeouts());
    ~DLPSessionClient() override;

    // The new session's ID. Throws code 1 "Concurrent send operations causing
    // delay" or "Failed to open session. Request timed out", code 3 "Not
    // Connected" or the IPC text, code 5 "Failed to get a valid session ID"
    // (an empty or null ID, or a configuration that ended the wait), code 6
    // "Failed to open session. Disconnected from server".
    std::wstring openSession();
    // Sends the close-session message for `sessionID` (the null-string
    // constant sends a null ID). Throws code 1 "Concurrent send operations
    // causing delay", code 3 "Not Connected" or the IPC text.
    void closeSession(const std::wstring& sessionID);

    void messageReceived(IPCConnection* connection, IPCMessageMarshallable* message) override;
    void registerTypes(quarl_communication_dataflow::MarshallableTypeRegistrar* registrar) override;

  private:
    quarl_util::CriticalSection sessionState_;  // written by the listener thread
    std::wstring sessionID_;                    // guarded: the matching answer's ID
    bool awaitingSession_ = false;              // guarded: an open-session request waits
    int32_t pendingSessionRequestID_ = 0;       // guarded
};

}  // namespace quarl_dlp
