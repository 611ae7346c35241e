#pragma once

#include <winsock2.h>

#include <cstdint>
#include <memory>
#include <string>

#include "agent/forward/ForwardTarget.h"
#include "util/Deadline.h"
#include "util/ScopedHandle.h"

namespace quarl_util {
class CertificatePin;
}

namespace quarl_agent {

class TlsChannel;

// One TCP connection to the collector, non-blocking: the socket signals its
// own event (connected, room to send, closed by the peer), and every wait
// also ends when the owner's stop event is set, so no call here blocks past
// a stop. Winsock must be started (WSAStartup) for the object's lifetime.
//
// A tls:// target runs TLS over it (TlsChannel): connect also does the
// handshake and fails unless the collector's certificate is the pinned one;
// sendSome then takes the plaintext, at most one record at a time, and
// counts it sent once its record is made (the record waits here, as bytes
// wait in the kernel's buffer, until the socket takes it).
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
    // within `timeoutMs` in all; for tls://, then completes the handshake
    // within `timeoutMs` more and checks the server's certificate against
    // `pin` (which it needs, and which outlives the object).
    Status connect(const ForwardTarget& target, const quarl_util::CertificatePin* pin,
                   uint32_t timeoutMs, std::wstring& error);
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
    Status tryAddress(const sockaddr* address, int length, long events, uint32_t timeoutMs,
                      std::wstring& error);
    Status wait(HANDLE wake, uint32_t timeoutMs, long wanted, std::wstring& error);
    void closeSocket();
    // TLS: the handshake and the pin, the records waiting for the socket,
    // and what the collector sends (alerts only).
    Status startTls(const ForwardTarget& target, const quarl_util::CertificatePin& pin,
                    uint32_t timeoutMs, std::wstring& error);
    Status checkPin(const quarl_util::CertificatePin& pin, std::wstring& error);
    Status sendRecord(const char* data, size_t size, size_t& sent, std::wstring& error);
    Status flushRecords(std::wstring& error);
    Status flushRecordsBy(const quarl_util::Deadline& deadline, std::wstring& error);
    Status receiveSome(std::wstring& error);
    Status receiveBy(const quarl_util::Deadline& deadline, std::wstring& error);
    bool tlsEvents(long events, long wanted, std::wstring& error);
    bool finishTls(const quarl_util::Deadline& deadline);

    HANDLE stopEvent_;
    SOCKET socket_ = INVALID_SOCKET;
    quarl_util::ScopedHandle networkEvent_;  // the socket's: FD_CONNECT, FD_WRITE, FD_CLOSE
    bool writable_ = false;                  // FD_WRITE seen since the last blocked send
    std::unique_ptr<TlsChannel> tls_;        // tls:// only
    std::string records_;                    // TLS bytes not yet taken by the socket
    std::string received_;                   // TLS bytes from the collector, not yet read
    bool peerClosed_ = false;                // recv saw the end of the collector's side
    bool tlsOpen_ = false;                   // handshake done and pin checked
};

}  // namespace quarl_agent
