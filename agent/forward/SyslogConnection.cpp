#include "agent/forward/SyslogConnection.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <memory>

#include "util/Deadline.h"

namespace quarl_agent {

namespace {

// What the kernel keeps queued for the collector. Small on purpose: bytes
// in it are sent but not known to be read, and a collector that stops reading
// then holds the sender back after this much, not after megabytes.
constexpr int kSendBufferBytes = 64 * 1024;

std::wstring socketError(const wchar_t* what, int code) {
    return std::wstring(what) + L" (error " + std::to_wstring(code) + L")";
}

struct AddressListDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

}  // namespace

SyslogConnection::SyslogConnection(HANDLE stopEvent)
    : stopEvent_(stopEvent), networkEvent_(WSACreateEvent()) {}

SyslogConnection::~SyslogConnection() {
    closeSocket();
}

void SyslogConnection::closeSocket() {
    if (socket_ != INVALID_SOCKET) {
        closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
}

SyslogConnection::Status SyslogConnection::connect(const ForwardTarget& target, uint32_t timeoutMs,
                                                   std::wstring& error) {
    if (!networkEvent_.isValid()) {
        error = socketError(L"no socket event", WSAGetLastError());
        return Status::kFailed;
    }
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(target.port);
    const int resolved = getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) {
        error = socketError(L"the collector's name does not resolve", resolved);
        return Status::kFailed;
    }
    const std::unique_ptr<addrinfo, AddressListDeleter> list(found);
    const quarl_util::Deadline deadline(timeoutMs);
    Status status = Status::kFailed;
    for (const addrinfo* address = list.get(); address != nullptr; address = address->ai_next) {
        status = tryAddress(address->ai_addr, static_cast<int>(address->ai_addrlen),
                            deadline.remainingMs(), error);
        if (status == Status::kDone || status == Status::kStopped) {
            return status;
        }
    }
    return status;
}

SyslogConnection::Status SyslogConnection::tryAddress(const sockaddr* address, int length,
                                                      uint32_t timeoutMs, std::wstring& error) {
    closeSocket();
    socket_ = socket(address->sa_family, SOCK_STREAM, IPPROTO_TCP);
    if (socket_ == INVALID_SOCKET) {
        error = socketError(L"no socket", WSAGetLastError());
        return Status::kFailed;
    }
    const int sendBuffer = kSendBufferBytes;
    setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&sendBuffer),
               sizeof sendBuffer);
    const BOOL noDelay = TRUE;
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
               sizeof noDelay);
    // Makes the socket non-blocking and ties it to the event.
    if (WSAEventSelect(socket_, networkEvent_.get(), FD_CONNECT | FD_WRITE | FD_CLOSE) != 0) {
        error = socketError(L"no socket events", WSAGetLastError());
        return Status::kFailed;
    }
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
    if (status == Status::kTimeout) {
        error = L"no answer to the connect within " + std::to_wstring(timeoutMs) + L" ms";
        return Status::kFailed;
    }
    return status;
}

SyslogConnection::Status SyslogConnection::sendSome(const char* data, size_t size, size_t& sent,
                                                    std::wstring& error) {
    sent = 0;
    const int chunk = static_cast<int>(std::min<size_t>(size, 1u << 20));
    const int result = send(socket_, data, chunk, 0);
    if (result >= 0) {
        sent = static_cast<size_t>(result);
        return Status::kDone;
    }
    const int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK) {
        writable_ = false;  // FD_WRITE comes once there is room again
        return Status::kDone;
    }
    error = socketError(L"send failed", code);
    return Status::kFailed;
}

SyslogConnection::Status SyslogConnection::waitWritable(uint32_t timeoutMs, std::wstring& error) {
    if (writable_) {
        return Status::kDone;
    }
    return wait(nullptr, timeoutMs, FD_WRITE, error);
}

SyslogConnection::Status SyslogConnection::waitIdle(HANDLE wake, uint32_t timeoutMs,
                                                    std::wstring& error) {
    return wait(wake, timeoutMs, 0, error);
}

// Waits for one of the `wanted` network events, or FD_CLOSE, stop, `wake`
// or the time. A peer's close is a failure whatever was wanted.
SyslogConnection::Status SyslogConnection::wait(HANDLE wake, uint32_t timeoutMs, long wanted,
                                                std::wstring& error) {
    const quarl_util::Deadline deadline(timeoutMs);
    for (;;) {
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
        WSANETWORKEVENTS events = {};
        if (WSAEnumNetworkEvents(socket_, networkEvent_.get(), &events) != 0) {
            error = socketError(L"socket events unreadable", WSAGetLastError());
            return Status::kFailed;
        }
        if ((events.lNetworkEvents & FD_CONNECT) != 0 && events.iErrorCode[FD_CONNECT_BIT] != 0) {
            error = socketError(L"connect failed", events.iErrorCode[FD_CONNECT_BIT]);
            return Status::kFailed;
        }
        if ((events.lNetworkEvents & FD_CLOSE) != 0) {
            error = socketError(L"the collector closed the connection",
                                events.iErrorCode[FD_CLOSE_BIT]);
            return Status::kFailed;
        }
        if ((events.lNetworkEvents & (FD_WRITE | FD_CONNECT)) != 0) {
            writable_ = true;
        }
        if ((events.lNetworkEvents & wanted) != 0) {
            return Status::kDone;
        }
    }
}

bool SyslogConnection::finish(uint32_t timeoutMs) {
    if (socket_ == INVALID_SOCKET || shutdown(socket_, SD_SEND) != 0) {
        return false;
    }
    const quarl_util::Deadline deadline(timeoutMs);
    for (;;) {
        const DWORD result = WaitForSingleObject(networkEvent_.get(), deadline.remainingMs());
        if (result != WAIT_OBJECT_0) {
            return false;
        }
        WSANETWORKEVENTS events = {};
        if (WSAEnumNetworkEvents(socket_, networkEvent_.get(), &events) != 0) {
            return false;
        }
        if ((events.lNetworkEvents & FD_CLOSE) != 0) {
            return events.iErrorCode[FD_CLOSE_BIT] == 0;
        }
    }
}

}  // namespace quarl_agent
