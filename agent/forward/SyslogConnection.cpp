/*
 * Carries bytes over one non-blocking socket, either plain or through TLS. connect comes first: it
 * tries the resolved addresses in turn through tryAddress and, for TLS, goes on to startTls and
 * checkPin. After that the caller mixes sendSome with waitWritable or waitIdle, and finish comes
 * last, at stop. Outside the closing steps, waits go through wait, which takes the socket's
 * events, keeps writable_ up to date and lets tlsEvents move TLS bytes. With TLS, outgoing bytes
 * pass through records_ and incoming ones through received_, the two buffers between the channel
 * and the socket.
 */
#include "agent/forward/SyslogConnection.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "agent/forward/TlsChannel.h"
#include "util/CertificatePin.h"
#include "util/Deadline.h"

namespace quarl_agent {

namespace {

// What the kernel keeps queued for the collector. Small on purpose: bytes
// in it are sent but not known to be read, and a collector that stops reading
// then holds the sender back after this much, not after megabytes.
constexpr int kSendBufferBytes = 64 * 1024;

// The code is an argument because it comes from different sources (WSAGetLastError, GetLastError,
// getaddrinfo's result) and a later call could overwrite the thread's last error.
std::wstring socketError(const wchar_t* what, int code) {
    return std::wstring(what) + L" (error " + std::to_wstring(code) + L")";
}

// Widens char by char without a code page, which fits ASCII text such as hex digits.
std::wstring widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// A wait that ran out while connecting is a failed connect.
SyslogConnection::Status timedOutAsFailure(SyslogConnection::Status status, const wchar_t* what,
                                           uint32_t timeoutMs, std::wstring& error) {
    if (status != SyslogConnection::Status::kTimeout) {
        return status;
    }
    // wait leaves `error` untouched when the time runs out, so the text has to be made here.
    error = std::wstring(what) + L" did not end within " + std::to_wstring(timeoutMs) + L" ms";
    return SyslogConnection::Status::kFailed;
}

// Lets a unique_ptr own getaddrinfo's list, so that each return from connect frees it.
struct AddressListDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

// The stop event is borrowed and not closed here. If the socket event cannot be created, the
// constructor stays silent and connect reports it.
SyslogConnection::SyslogConnection(HANDLE stopEvent)
    : stopEvent_(stopEvent), networkEvent_(WSACreateEvent()) {}

// The socket goes first: the destructor's body runs before networkEvent_ is destroyed, so the
// event outlives the socket that signals it.
SyslogConnection::~SyslogConnection() {
    closeSocket();
}

void SyslogConnection::closeSocket() {
    if (socket_ != INVALID_SOCKET) {
        closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
}

SyslogConnection::Status SyslogConnection::connect(const ForwardTarget& target,
                                                   const quarl_util::CertificatePin* pin,
                                                   uint32_t timeoutMs, std::wstring& error) {
    const bool tls = target.transport == ForwardTarget::Transport::kTls;
    // Checked before the network is touched, and what makes it valid to dereference `pin` at the
    // end of this method.
    if (tls && pin == nullptr) {
        error = L"TLS to the collector needs its certificate's pin";
        return Status::kFailed;
    }
    if (!networkEvent_.isValid()) {
        error = socketError(L"no socket event", WSAGetLastError());
        return Status::kFailed;
    }
    addrinfo hints = {};
    // Both IPv4 and IPv6 addresses are wanted; tryAddress then makes each socket in the family of
    // its address.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(target.port);
    // getaddrinfo returns its error code directly, so `resolved` goes into the message rather than
    // WSAGetLastError.
    const int resolved = getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) {
        error = socketError(L"the collector's name does not resolve", resolved);
        return Status::kFailed;
    }
    const std::unique_ptr<addrinfo, AddressListDeleter> list(found);
    // TLS also reads: the server's handshake, and its alerts afterwards.
    const long events = FD_CONNECT | FD_WRITE | FD_CLOSE | (tls ? FD_READ : 0);
    // One deadline covers all the addresses. With 5000 ms, if the first address refuses after 1200
    // ms, the second has 3800 ms left. When all fail, `error` holds the last one's reason.
    const quarl_util::Deadline deadline(timeoutMs);
    Status status = Status::kFailed;
    for (const addrinfo* address = list.get(); address != nullptr; address = address->ai_next) {
        status = tryAddress(address->ai_addr, static_cast<int>(address->ai_addrlen), events,
                            deadline.remainingMs(), error);
        // A failed address leads to the next one, but a stop must end the loop, or the remaining
        // addresses would still be tried after it.
        if (status == Status::kDone || status == Status::kStopped) {
            break;
        }
    }
    if (status != Status::kDone || !tls) {
        return status;
    }
    return startTls(target, *pin, timeoutMs, error);
}

SyslogConnection::Status SyslogConnection::tryAddress(const sockaddr* address, int length,
                                                      long events, uint32_t timeoutMs,
                                                      std::wstring& error) {
    // Drops the socket of the address tried before, since socket_ holds just one.
    closeSocket();
    socket_ = socket(address->sa_family, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == INVALID_SOCKET) {
        error = socketError(L"no socket", WSAGetLastError());
        return Status::kFailed;
    }
    const int sendBuffer = kSendBufferBytes;
    setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer),
               sizeof sendBuffer);
    // Turns off Nagle's algorithm, so a small frame does not wait for the acknowledgement of
    // earlier data.
    const BOOL noDelay = TRUE;
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
    // Makes the socket non-blocking and ties it to the event.
    if (WSAEventSelect(socket_, networkEvent_.get(), events) != 0) {
        error = socketError(L"no socket events", WSAGetLastError());
        return Status::kFailed;
    }
    // A flag left from the previous address would claim room on a socket that is not connected
    // yet. FD_CONNECT or FD_WRITE sets it again in wait.
    writable_ = false;
    // Immediate success is possible on loopback; WSAEWOULDBLOCK means the
    // outcome comes as FD_CONNECT; anything else failed at once.
    if (::connect(socket_, address, length) == 0) {
        return Status::kDone;
    }
    const int code = WSAGetLastError();
    if (code != WSAEWOULDBLOCK) {
        error = socketError(L"connect failed", code);
        return Status::kFailed;
    }
    const Status status = wait(nullptr, timeoutMs, FD_CONNECT, error);
    // Turned into a failure with a text of its own, so that callers of connect see kFailed for a
    // silent address just as for a refused one.
    if (status == Status::kTimeout) {
        error = L"no answer to the connect within " + std::to_wstring(timeoutMs) + L" ms";
        return Status::kFailed;
    }
    return status;
}

SyslogConnection::Status SyslogConnection::sendSome(const char* data, size_t size, size_t& sent,
                                                    std::wstring& error) {
    if (tls_) {
        return sendRecord(data, size, sent, error);
    }
    sent = 0;
    // send takes an int length, so a call offers at most 1 MiB: of 3,000,000 bytes the first call
    // offers 1,048,576. The caller comes back for the rest, as it must after any partial send.
    const int chunk = static_cast<int>(std::min<size_t>(size, 1u << 20));
    const int result = send(socket_, data, chunk, 0);
    if (result >= 0) {
        sent = static_cast<size_t>(result);
        return Status::kDone;
    }
    const int code = WSAGetLastError();
    // A full buffer is not an error: the result is kDone with `sent` still 0, which tells the
    // caller to use waitWritable.
    if (code == WSAEWOULDBLOCK) {
        writable_ = false;  // FD_WRITE comes once there is room again
        return Status::kDone;
    }
    error = socketError(L"send failed", code);
    return Status::kFailed;
}

SyslogConnection::Status SyslogConnection::waitWritable(uint32_t timeoutMs, std::wstring& error) {
    // Winsock signals FD_WRITE after the connect and then only when room returns after a blocked
    // send. Waiting for it while there is room could last until the timeout, so the flag remembers
    // an event that another wait already took.
    if (writable_) {
        return Status::kDone;
    }
    return wait(nullptr, timeoutMs, FD_WRITE, error);
}

SyslogConnection::Status SyslogConnection::waitIdle(HANDLE wake, uint32_t timeoutMs,
                                                    std::wstring& error) {
    // With no wanted events, kDone cannot come back: network events are handled inside wait and
    // the waiting goes on.
    return wait(wake, timeoutMs, 0, error);
}

// Waits for one of the `wanted` network events, or FD_CLOSE, stop, `wake`
// or the time. A peer's close is a failure whatever was wanted.
SyslogConnection::Status SyslogConnection::wait(HANDLE wake, uint32_t timeoutMs, long wanted,
                                                std::wstring& error) {
    // Events that were not wanted send the loop round again, so the time is measured from here and
    // not anew for each wait.
    const quarl_util::Deadline deadline(timeoutMs);
    for (;;) {
        // The lowest signalled index is reported, so stop wins over the network and the network
        // over `wake`. `wake` is last so that a count of 2 leaves it out when it is null.
        HANDLE handles[3] = {stopEvent_, networkEvent_.get(), wake};
        const DWORD count = wake != nullptr ? 3 : 2;
        const DWORD left = timeoutMs == INFINITE ? INFINITE : deadline.remainingMs();
        const DWORD result = WaitForMultipleObjects(count, handles, FALSE, left);
        if (result == WAIT_OBJECT_0) {
            return Status::kStopped;
        }
        if (result == WAIT_OBJECT_0 + 2) {
            return Status::kWake;
        }
        if (result == WAIT_TIMEOUT) {
            return Status::kTimeout;
        }
        if (result != WAIT_OBJECT_0 + 1) {
            error = socketError(L"wait failed", static_cast<int>(GetLastError()));
            return Status::kFailed;
        }
        // This call also clears the recorded events and resets the event object. Without the reset
        // the next wait would return at once, and without the copy in `events` what happened would
        // be lost.
        WSANETWORKEVENTS events = {};
        if (WSAEnumNetworkEvents(socket_, networkEvent_.get(), &events) != 0) {
            error = socketError(L"socket events unreadable", WSAGetLastError());
            return Status::kFailed;
        }
        // Must come before the test that takes FD_CONNECT as room to send, because a refused
        // connect is reported with the same bit and an error code.
        if ((events.lNetworkEvents & FD_CONNECT) != 0 && events.iErrorCode[FD_CONNECT_BIT] != 0) {
            error = socketError(L"connect failed", events.iErrorCode[FD_CONNECT_BIT]);
            return Status::kFailed;
        }
        // An orderly close by the peer has code 0, so the message then reads "error 0".
        if ((events.lNetworkEvents & FD_CLOSE) != 0) {
            error = socketError(L"the collector closed the connection",
                                events.iErrorCode[FD_CLOSE_BIT]);
            return Status::kFailed;
        }
        if ((events.lNetworkEvents & (FD_WRITE | FD_CONNECT)) != 0) {
            writable_ = true;
        }
        // Runs after writable_ is set, because flushRecords may fill the socket again and must
        // have the last word on the flag.
        if (tls_ && !tlsEvents(events.lNetworkEvents, wanted, error)) {
            return Status::kFailed;
        }
        if ((events.lNetworkEvents & wanted) != 0) {
            return Status::kDone;
        }
    }
}

// Uses its own waits instead of wait, which would return kStopped at once when the stop event is
// already set. The one deadline covers the TLS ending and the peer's close together.
bool SyslogConnection::finish(uint32_t timeoutMs) {
    const quarl_util::Deadline deadline(timeoutMs);
    // The TLS bytes have to be with the socket before shutdown, since nothing can be sent after
    // it.
    if (socket_ == INVALID_SOCKET || (tls_ && !finishTls(deadline))) {
        return false;
    }
    if (shutdown(socket_, SD_SEND) != 0) {
        return false;
    }
    for (;;) {
        const DWORD result = WaitForSingleObject(networkEvent_.get(), deadline.remainingMs());
        if (result != WAIT_OBJECT_0) {
            return false;
        }
        WSANETWORKEVENTS events = {};
        if (WSAEnumNetworkEvents(socket_, networkEvent_.get(), &events) != 0) {
            return false;
        }
        // Only a close without an error counts: a reset also arrives as FD_CLOSE, but does not
        // show that the peer read everything.
        if ((events.lNetworkEvents & FD_CLOSE) != 0) {
            return events.iErrorCode[FD_CLOSE_BIT] == 0;
        }
        std::wstring ignored;
        if (tls_ && (events.lNetworkEvents & FD_READ) != 0) {
            receiveSome(ignored);  // the collector's close_notify, read so it is not reset
        }
    }
}

// The handshake within `timeoutMs`, then the pin: the one check that the
// collector is the one meant (the system validates nothing).
SyslogConnection::Status SyslogConnection::startTls(const ForwardTarget& target,
                                                    const quarl_util::CertificatePin& pin,
                                                    uint32_t timeoutMs, std::wstring& error) {
    // Each session starts with a new channel and empty buffers, because bytes of an earlier
    // session would corrupt the handshake. tlsOpen_ stays false until checkPin, which keeps
    // tlsEvents from reading handshake bytes.
    tls_ = std::make_unique<TlsChannel>(target.host);
    records_.clear();
    received_.clear();
    peerClosed_ = false;
    tlsOpen_ = false;
    const quarl_util::Deadline deadline(timeoutMs);
    for (;;) {
        const TlsChannel::Step step = tls_->handshake(received_, records_, error);
        if (step == TlsChannel::Step::kFailed) {
            return Status::kFailed;
        }
        // Sent before the result is looked at: even the step that completes the handshake can
        // leave bytes that the collector still needs.
        Status status = flushRecordsBy(deadline, error);
        if (status == Status::kDone && step == TlsChannel::Step::kDone) {
            return checkPin(pin, error);
        }
        // Bytes left in received_ go straight into the next step. Waiting for more would stall
        // when the collector has already sent all it will, unless the step itself asked for more
        // input.
        if (status == Status::kDone &&
            (step == TlsChannel::Step::kMoreInput || received_.empty())) {
            status = receiveBy(deadline, error);
        }
        if (status != Status::kDone) {
            return timedOutAsFailure(status, L"the TLS handshake", timeoutMs, error);
        }
    }
}

SyslogConnection::Status SyslogConnection::checkPin(const quarl_util::CertificatePin& pin,
                                                    std::wstring& error) {
    std::vector<uint8_t> der;
    if (!tls_->serverCertificate(der, error)) {
        return Status::kFailed;
    }
    std::string seen;
    // `seen` receives the digest of the certificate that came, so the message can show both values
    // side by side.
    if (!pin.matches(der.data(), der.size(), &seen)) {
        error = L"the collector's certificate is not the pinned one: its SHA-256 is " +
                (seen.empty() ? std::wstring(L"unknown (it could not be hashed)") : widen(seen)) +
                L", the pin " + widen(quarl_util::CertificatePin::hex(pin.digest()));
        return Status::kFailed;
    }
    // Set only after the match; from here on tlsEvents reads what the collector sends.
    tlsOpen_ = true;
    return Status::kDone;
}

// Plaintext goes out one record at a time, and only once the last record is
// wholly with the socket: `sent` is 0 while it is not.
SyslogConnection::Status SyslogConnection::sendRecord(const char* data, size_t size, size_t& sent,
                                                      std::wstring& error) {
    sent = 0;
    if (flushRecords(error) == Status::kFailed) {
        return Status::kFailed;
    }
    // Taking no plaintext while bytes wait keeps records_ from growing without bound when the
    // collector reads slowly.
    if (!records_.empty() || size == 0) {
        return Status::kDone;
    }
    // If maxRecordBytes() were 16384, 40,000 bytes would go in three calls of 16384, 16384 and
    // 7232.
    const size_t take = std::min(size, tls_->maxRecordBytes());
    if (!tls_->encrypt(data, take, records_, error)) {
        return Status::kFailed;
    }
    // Counted before the flush because the plaintext is now in records_ and must not be encrypted
    // a second time. What the socket refuses goes out with the next sendRecord, or through
    // tlsEvents on FD_WRITE.
    sent = take;
    return flushRecords(error);
}

// Hands the socket what it takes of the waiting records now.
SyslogConnection::Status SyslogConnection::flushRecords(std::wstring& error) {
    // kDone does not mean that all went out: the caller has to look at records_. If 16,000 bytes
    // wait and the socket takes 10,000, the other 6,000 stay at the front for the next call.
    size_t done = 0;
    Status status = Status::kDone;
    while (done < records_.size()) {
        const int chunk = static_cast<int>(std::min<size_t>(records_.size() - done, 1u << 20));
        const int result = send(socket_, records_.data() + done, chunk, 0);
        if (result >= 0) {
            done += static_cast<size_t>(result);
            continue;
        }
        const int code = WSAGetLastError();
        if (code == WSAEWOULDBLOCK) {
            writable_ = false;  // FD_WRITE comes once there is room again
        } else {
            error = socketError(L"send failed", code);
            status = Status::kFailed;
        }
        break;
    }
    records_.erase(0, done);
    return status;
}

SyslogConnection::Status SyslogConnection::flushRecordsBy(const quarl_util::Deadline& deadline,
                                                          std::wstring& error) {
    for (;;) {
        if (flushRecords(error) == Status::kFailed) {
            return Status::kFailed;
        }
        if (records_.empty()) {
            return Status::kDone;
        }
        // The flush has just been refused for lack of room, so an FD_WRITE is due. tlsEvents may
        // send the rest during this wait, and the next round then finds records_ empty.
        const Status status = wait(nullptr, deadline.remainingMs(), FD_WRITE, error);
        if (status != Status::kDone) {
            return status;
        }
    }
}

// Reads what the socket holds now into received_; the collector's end of
// its side is noted, not an error.
SyslogConnection::Status SyslogConnection::receiveSome(std::wstring& error) {
    // Reads in pieces until the socket is empty, so one FD_READ is enough however much has
    // arrived.
    char buffer[16 * 1024];
    for (;;) {
        const int result = recv(socket_, buffer, sizeof buffer, 0);
        if (result > 0) {
            received_.append(buffer, static_cast<size_t>(result));
            continue;
        }
        if (result == 0) {
            peerClosed_ = true;
            return Status::kDone;
        }
        const int code = WSAGetLastError();
        if (code == WSAEWOULDBLOCK) {
            return Status::kDone;
        }
        error = socketError(L"receive failed", code);
        return Status::kFailed;
    }
}

// Waits until some bytes came (for the handshake).
SyslogConnection::Status SyslogConnection::receiveBy(const quarl_util::Deadline& deadline,
                                                     std::wstring& error) {
    for (;;) {
        // receiveSome also returns kDone when nothing came, so only the growth of received_ shows
        // new bytes.
        const size_t before = received_.size();
        // Reads before waiting, because a wait in flushRecordsBy may already have taken the
        // FD_READ for bytes that are here.
        if (receiveSome(error) == Status::kFailed) {
            return Status::kFailed;
        }
        // Tested before peerClosed_, so that bytes which came just ahead of the close still reach
        // the handshake.
        if (received_.size() > before) {
            return Status::kDone;
        }
        if (peerClosed_) {
            error = L"the collector closed the connection during the TLS handshake";
            return Status::kFailed;
        }
        // Asking for FD_READ also tells tlsEvents to leave the reading to this loop.
        const Status status = wait(nullptr, deadline.remainingMs(), FD_READ, error);
        if (status != Status::kDone) {
            return status;
        }
    }
}

// Records wait for room (FD_WRITE). Once the session is open, what the
// collector sends is read at once (FD_READ): an alert or close_notify ends
// the connection. During the handshake the handshake reads.
bool SyslogConnection::tlsEvents(long events, long wanted, std::wstring& error) {
    // Needed while the caller is idle: the last record may be only partly with the socket, and no
    // further sendSome would push it.
    if ((events & FD_WRITE) != 0 && !records_.empty() && flushRecords(error) == Status::kFailed) {
        return false;
    }
    if ((events & FD_READ) == 0 || (wanted & FD_READ) != 0 || !tlsOpen_) {
        return true;
    }
    // Received bytes go through the channel even though no data is expected, since that is how an
    // alert is noticed.
    if (receiveSome(error) == Status::kFailed || !tls_->receive(received_, error)) {
        return false;
    }
    if (peerClosed_) {
        error = L"the collector closed the connection";
        return false;
    }
    return true;
}

// At stop: the records still waiting, then close_notify, within the
// deadline and whatever the stop event says.
bool SyslogConnection::finishTls(const quarl_util::Deadline& deadline) {
    // Added behind the waiting records, so the collector gets them all before the end of the
    // session.
    tls_->closeNotify(records_);
    std::wstring error;
    for (;;) {
        if (flushRecords(error) == Status::kFailed) {
            return false;
        }
        if (records_.empty()) {
            return true;
        }
        if (WaitForSingleObject(networkEvent_.get(), deadline.remainingMs()) != WAIT_OBJECT_0) {
            return false;
        }
        WSANETWORKEVENTS events = {};
        // A close at this point fails the ending, as bytes were still waiting to be sent.
        if (WSAEnumNetworkEvents(socket_, networkEvent_.get(), &events) != 0 ||
            (events.lNetworkEvents & FD_CLOSE) != 0) {
            return false;
        }
    }
}

}  // namespace quarl_agent
