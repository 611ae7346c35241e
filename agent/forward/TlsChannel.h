#pragma once

#include <windows.h>
#define SECURITY_WIN32
#include <security.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quarl_agent {

// The client end of one TLS session (TLS 1.2) through the system's Schannel,
// with no socket of its own: the caller moves the bytes, this turns them into
// handshake messages and records. The system does not validate the server's
// certificate (manual validation): the caller checks the leaf certificate
// against its pin once the handshake is done, and trusts nothing else.
//
// Byte buffers: `input` holds what came from the server and not yet used
// (what a call uses is erased from its front); `output` receives what is to
// be sent, appended.
//
// Threads: one thread uses an object.
class TlsChannel {
  public:
    enum class Step {
        kContinue,   // send `output`, then call again with more input
        kMoreInput,  // nothing to send: call again once more input came
        kDone,       // the handshake is over (send `output` first)
        kFailed,     // `error` says why
    };

    // `serverName`: the collector's host as given (sent as the server name).
    explicit TlsChannel(const std::string& serverName);
    TlsChannel(const TlsChannel&) = delete;
    TlsChannel& operator=(const TlsChannel&) = delete;
    ~TlsChannel();

    // One step of the client's handshake (the first call sends the hello).
    Step handshake(std::string& input, std::string& output, std::wstring& error);
    // The server's leaf certificate in DER, after the handshake.
    bool serverCertificate(std::vector<uint8_t>& der, std::wstring& error) const;
    // The most plaintext one record holds (after the handshake).
    size_t maxRecordBytes() const { return maxMessage_; }
    // `size` bytes (at most maxRecordBytes) as one record in `output`.
    bool encrypt(const char* data, size_t size, std::string& output, std::wstring& error);
    // Reads the whole records in `input`: the server sends none but alerts,
    // so any data is dropped. False when the session ended (the server's
    // close_notify or an alert) or the bytes are not a record of it.
    bool receive(std::string& input, std::wstring& error);
    // The close_notify alert to send before closing; false when the system
    // makes none.
    bool closeNotify(std::string& output);

  private:
    bool acquireCredentials(std::wstring& error);
    Step handshakeResult(SECURITY_STATUS status, std::string& input, const SecBuffer& extra,
                         std::wstring& error);
    bool readStreamSizes(std::wstring& error);

    std::wstring serverName_;
    CredHandle credentials_{};
    CtxtHandle context_{};
    bool haveCredentials_ = false;
    bool haveContext_ = false;
    size_t header_ = 0;      // bytes of a record's header
    size_t trailer_ = 0;     // most bytes of a record's trailer
    size_t maxMessage_ = 0;  // most plaintext bytes in one record
};

}  // namespace quarl_agent
