#pragma once

// The real network: sends each request through WinHTTP and returns the
// server's response.
//
// - The method, the path with its query, and the request headers in the
//   channel's order go out as given, except the body's framing
//   (Content-Length, Transfer-Encoding), which WinHTTP writes from the length
//   of the upload stream: the server gets exactly the bytes of the stream.
//   A header whose name or value holds a line break is refused.
// - The upload stream must be seekable (its length is learnt by seeking to
//   its end); it is sent in kChunkBytes pieces as it is read, never held
//   whole. A stream that ends early or grows fails the request.
// - Redirects are not followed (the 3xx is the response), no proxy is used,
//   and every step has a time-out (`Options::timeoutMs`).
// - HTTPS without a pin verifies the certificate as the system does. With a
//   pin, only the unknown-root and name-mismatch errors of the handshake are
//   ignored for the request, and the server's certificate
//   (WINHTTP_OPTION_SERVER_CERT_CONTEXT) must have the pinned SHA-256: it is
//   checked as soon as WinHttpSendRequest has returned, before any byte of the
//   body is written, and again once the response headers arrived, before any
//   of the response body is read. A mismatch closes the request and fails it.
//   WinHTTP writes the request line and the headers within WinHttpSendRequest,
//   on the handshake's heels, so a server with another certificate has seen
//   those (never the body) by the time the request is refused. (Closing the
//   request from the WINHTTP_CALLBACK_STATUS_SENDING_REQUEST callback, which
//   can read the certificate, does not stop that send under Wine and leaves
//   WinHTTP working on a closed handle.)
// - The response body is collected up to kMaxResponseBytes; a larger one
//   fails the request.
//
// A failure leaves NetworkResponse::status failed and says what went wrong in
// NetworkResponse::error (with the Windows error code).
//
// Thread safety: send is called on one thread at a time.

#include <cstdint>
#include <optional>
#include <string>

#include "host/Network.h"
#include "host/WinHttpHandle.h"
#include "util/CertificatePin.h"

namespace quarl_host {

class WinHttpNetwork final : public Network {
  public:
    static constexpr uint32_t kChunkBytes = 65536;
    static constexpr uint64_t kMaxResponseBytes = 64ull << 20;

    struct Options {
        std::optional<quarl_util::CertificatePin> pin;  // the one certificate HTTPS accepts
        uint32_t timeoutMs = 30000;  // each of resolve, connect, send and receive
    };

    explicit WinHttpNetwork(Options options);

    // False with the reason in `*error` when WinHTTP cannot be opened.
    bool open(std::string* error);
    NetworkResponse send(const NetworkRequest& request) override;

  private:
    const Options options_;
    WinHttpHandle session_;
};

}  // namespace quarl_host
