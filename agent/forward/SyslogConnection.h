#pragma once

#include <winsock2.h>

#include <cstdint>
#include <string>

#include "agent/forward/ForwardTarget.h"
#include "util/ScopedHandle.h"

namespace quarl_agent {

// One TCP connection to the collector, non-blocking: the socket signals its
// own event (connected, room to send, closed by the peer), and every wait
// also ends when the owner's stop event is set, so no call here blocks past
// a stop. Winsock must be started (WSAStartup) for the object's lifetime.
//
// Threads: one thread uses an object; the stop event may be set from any.
class SyslogConnection {
  public:
    enum class Status {
        kDone,     // connected, sent, or the awaited thing happened
        kWake,     // the caller's wake event was set
        kTimeout,  // the time given passed
        kStopped,  // the stop event was set
        kFailed,   // the connection failed or the peer closed it (`error` says how)
    };

    explicit SyslogConnection(HANDLE stopEvent);
    SyslogConnection(const SyslogConnection&) = delete;
    SyslogConnection& operator=(const SyslogConnection&) = delete;
    ~SyslogConnection();

    // Resolves the target and connects to its first address that answers
    // within `timeoutMs` in all.
    Status connect(const ForwardTarget& target, uint32_t timeoutMs, std::wstring& error);
    // Sends what the socket takes now: `sent` bytes of `size` (0 when it has
    // no room; wait for it with waitWritable).
    Status sendSome(const char* data, size_t size, size_t& sent, std::wstring& error);
    // Waits for room to send, the peer closing, stop or the time.
    Status waitWritable(uint32_t timeoutMs, std::wstring& error);
    // Waits while nothing is to be sent: for `wake`, the peer closing, stop
    // or the time (INFINITE: no end).
    Status waitIdle(HANDLE wake, uint32_t timeoutMs, std::wstring& error);
    // Ends the sending side and waits up to `timeoutMs` (not for stop) for the
    // peer to close its side: true when it did, which shows it has read
    // everything sent.
    bool finish(uint32_t timeoutMs);

  private:
    Status tryAddress(const sockaddr* address, int length, uint32_t timeoutMs, std::wstring& error);
    Status wait(HANDLE wake, uint32_t timeoutMs, long wanted, std::wstring& error);
    void closeSocket();

    HANDLE stopEvent_;
    SOCKET socket_ = INVALID_SOCKET;
    quarl_util::ScopedHandle networkEvent_;  // the socket's: FD_CONNECT, FD_WRITE, FD_CLOSE
    bool writable_ = false;                  // FD_WRITE seen since the last blocked send
};

}  // namespace quarl_agent
