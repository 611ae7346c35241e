#include "dlp/DLPSessionClient.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "dlp/DLPBrowserRequestMarshallable.h"
#include "dlp/DLPCloseSessionMarshallable.h"
#include "dlp/DLPException.h"
#include "dlp/DLPOpenSessionMarshallable.h"
#include "dlp/DLPOpenSessionResponseMarshallable.h"
#include "ipc/IPCException.h"
#include "util/AutoLock.h"
#include "util/SecureRandom.h"
#include "util/TimedMutexLock.h"

namespace quarl_dlp {

using quarl_communication_dataflow::MarshallableTypeRegistrar;
using quarl_util::Deadline;
using quarl_util::SignalFlags;
using quarl_util::TimedMutexLock;

template <typename T>
DLPSessionClient<T>::DLPSessionClient(std::wstring serverName, DLPTimeouts timeouts)
    : DLPClient<T>(std::move(serverName), timeouts) {}

template <typename T>
DLPSessionClient<T>::~DLPSessionClient() {
    // The listener thread calls this class's messageReceived: it must end
    // before the session state goes.
    this->stopListening();
}

template <typename T>
DLPSessionClient<T>::PendingSession::~PendingSession() {
    if (send_.held()) {
        client_.endWaitForSession();
    }
}

template <typename T>
std::wstring DLPSessionClient<T>::openSession() {
    const std::unique_ptr<PendingSession> pending = sendOpenSession();
    return awaitSession(*pending);
}

template <typename T>
std::unique_ptr<typename DLPSessionClient<T>::PendingSession>
DLPSessionClient<T>::sendOpenSession() {
    auto request = std::make_unique<DLPOpenSessionMarshallable>();
    const uint32_t timeoutMs = this->timeouts().sessionMs;
    std::unique_ptr<PendingSession> pending(new PendingSession(*this));
    TimedMutexLock connection;
    this->acquireBothMutexes(connection, pending->send_, timeoutMs,
                             L"Concurrent send operations causing delay");
    if (!this->isConnected()) {
        throw DLPException(DLPException::kConnectionState, L"Not Connected");
    }
    // The previous request's message after its answer goes before this one.
    this->sendDueFollowUp(nullptr);
    const int32_t requestID = static_cast<int32_t>(quarl_util::secureRandom32());
    {
        quarl_util::AutoLock lock(&sessionState_);
        sessionID_.clear();
        awaitingSession_ = true;
        pendingSessionRequestID_ = requestID;
    }
    request->setRequestID(requestID);
    this->signals().clear(this->kResponseSignal);
    try {
        this->ipcClient().send(std::move(request));
    } catch (const IPCException& e) {
        // The pending session ends the wait as it goes.
        throw DLPException(DLPException::kConnectionState, e.getMessage());
    }
    return pending;
}

template <typename T>
std::wstring DLPSessionClient<T>::awaitSession(PendingSession& pending) {
    if (!pending.send_.held()) {
        throw DLPException(DLPException::kBadAnswer, L"Failed to get a valid session ID");
    }
    const SignalFlags::Bits seen = this->signals().waitAnyUntil(
        this->kResponseSignal | this->kDisconnectSignal, Deadline(this->timeouts().sessionMs));
    // Ends the wait in every case below: a later answer is ignored.
    const std::wstring result = endWaitForSession();
    pending.send_.release();
    if ((seen & this->kResponseSignal) != 0) {
        if (result.empty()) {
            throw DLPException(DLPException::kBadAnswer, L"Failed to get a valid session ID");
        }
        return result;
    }
    if ((seen & this->kDisconnectSignal) != 0) {
        throw DLPException(DLPException::kNotConnected,
                           L"Failed to open session. Disconnected from server");
    }
    throw DLPException(DLPException::kWaitFailed, L"Failed to open session. Request timed out");
}

template <typename T>
void DLPSessionClient<T>::abandonSession(PendingSession& pending) {
    if (!pending.send_.held()) {
        return;
    }
    std::wstring given;
    {
        quarl_util::AutoLock lock(&sessionState_);
        given = sessionID_;
        if (awaitingSession_ && given.empty()) {
            if (abandoned_.size() == kAbandonedLimit) {
                abandoned_.erase(abandoned_.begin());
            }
            abandoned_.push_back(pendingSessionRequestID_);
        }
    }
    endWaitForSession();
    pending.send_.release();
    if (!given.empty()) {
        closeSession(given);
    }
}

template <typename T>
bool DLPSessionClient<T>::closeAbandoned(IPCConnection* connection,
                                         const IPCMessageMarshallable& message) {
    const auto* answer = dynamic_cast<const DLPOpenSessionResponseMarshallable*>(&message);
    if (answer == nullptr) {
        return false;
    }
    {
        quarl_util::AutoLock lock(&sessionState_);
        const auto found = std::find(abandoned_.begin(), abandoned_.end(), answer->getRequestID());
        if (found == abandoned_.end()) {
            return false;
        }
        abandoned_.erase(found);
    }
    const std::wstring sessionID = answer->getSessionID();
    if (sessionID.empty()) {
        return true;  // no session to close
    }
    auto close = std::make_unique<DLPCloseSessionMarshallable>();
    close->setSessionID(sessionID);
    try {
        connection->send(std::move(close));
    } catch (const IPCException&) {
        // The connection is gone, and the agent's sessions with it.
    }
    return true;
}

template <typename T>
std::wstring DLPSessionClient<T>::endWaitForSession() {
    quarl_util::AutoLock lock(&sessionState_);
    std::wstring result = sessionID_;
    sessionID_.clear();
    awaitingSession_ = false;
    pendingSessionRequestID_ = 0;
    return result;
}

template <typename T>
void DLPSessionClient<T>::closeSession(const std::wstring& sessionID) {
    auto request = std::make_unique<DLPCloseSessionMarshallable>();
    request->setSessionID(sessionID);  // by reference: the null constant keeps its identity
    TimedMutexLock connection;
    if (!connection.acquire(this->connectionMutex(), Deadline(this->timeouts().sessionMs))) {
        throw DLPException(DLPException::kWaitFailed, L"Concurrent send operations causing delay");
    }
    if (!this->isConnected()) {
        throw DLPException(DLPException::kConnectionState, L"Not Connected");
    }
    // The previous request's message after its answer goes before this one.
    this->sendDueFollowUp(nullptr);
    try {
        this->ipcClient().send(std::move(request));
    } catch (const IPCException& e) {
        throw DLPException(DLPException::kConnectionState, e.getMessage());
    }
}

template <typename T>
void DLPSessionClient<T>::messageReceived(IPCConnection* connection,
                                          IPCMessageMarshallable* message) {
    if (message->typeCode() == DLPOpenSessionResponseMarshallable::kTypeCode &&
        closeAbandoned(connection, *message)) {
        return;
    }
    if (message->typeCode() == DLPOpenSessionResponseMarshallable::kTypeCode) {
        const auto* answer = dynamic_cast<const DLPOpenSessionResponseMarshallable*>(message);
        if (answer != nullptr) {
            quarl_util::AutoLock lock(&sessionState_);
            if (awaitingSession_ && answer->getRequestID() == pendingSessionRequestID_) {
                // A null ID reads as the null-string constant, which is empty.
                sessionID_ = answer->getSessionID();
                this->signals().set(this->kResponseSignal);
            }
        }
    }
    DLPClient<T>::messageReceived(connection, message);
}

template <typename T>
void DLPSessionClient<T>::registerTypes(MarshallableTypeRegistrar* registrar) {
    DLPClient<T>::registerTypes(registrar);
    registrar->registerType(DLPOpenSessionResponseMarshallable::kTypeCode,
                            &DLPOpenSessionResponseMarshallable::create);
}

template class DLPSessionClient<DLPBrowserRequestMarshallable>;

}  // namespace quarl_dlp
