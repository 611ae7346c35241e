#include "host/WinHttpNetwork.h"

#include <wincrypt.h>

#include <cstdio>
#include <vector>

#include "host/FileBytes.h"
#include "util/Utf8Text.h"
#include "xpcom/nsISeekableStream.h"

namespace quarl_host {

namespace {

// The browser's network failures (module 6).
constexpr nsresult kConnectionRefused = 0x804b000du;
constexpr nsresult kNetTimeout = 0x804b000eu;
constexpr nsresult kUnknownHost = 0x804b001eu;

std::string errorName(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
            return "ERROR_WINHTTP_TIMEOUT";
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return "ERROR_WINHTTP_NAME_NOT_RESOLVED";
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return "ERROR_WINHTTP_CANNOT_CONNECT";
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return "ERROR_WINHTTP_CONNECTION_ERROR";
        case ERROR_WINHTTP_SECURE_FAILURE:
            return "ERROR_WINHTTP_SECURE_FAILURE";
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            return "ERROR_WINHTTP_SECURE_CHANNEL_ERROR";
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return "ERROR_WINHTTP_INVALID_SERVER_RESPONSE";
        case ERROR_WINHTTP_OPERATION_CANCELLED:
            return "ERROR_WINHTTP_OPERATION_CANCELLED";
        case ERROR_WINHTTP_INCORRECT_HANDLE_STATE:
            return "ERROR_WINHTTP_INCORRECT_HANDLE_STATE";
        case ERROR_INVALID_PARAMETER:
            return "ERROR_INVALID_PARAMETER";
        default:
            return "error";
    }
}

nsresult statusOf(DWORD code) {
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
            return kNetTimeout;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return kUnknownHost;
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return kConnectionRefused;
        default:
            return NS_ERROR_FAILURE;
    }
}

// What the handshake's certificate check reported (the
// WINHTTP_CALLBACK_STATUS_SECURE_FAILURE flags), named.
std::string secureFailureText(DWORD flags) {
    struct Flag {
        DWORD bit;
        const char* name;
    };
    static const Flag kFlags[] = {
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "revocation check failed"},
        {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "invalid certificate"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "certificate revoked"},
        {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "untrusted root"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "name mismatch"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "expired or not yet valid"},
        {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "secure channel error"},
    };
    std::string text;
    for (const Flag& flag : kFlags) {
        if ((flags & flag.bit) != 0) {
            text += (text.empty() ? "" : ", ") + std::string(flag.name);
        }
    }
    return text;
}

struct RequestState {
    DWORD secureFailure = 0;
};

void CALLBACK statusCallback(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information,
                             DWORD length) {
    if (context == 0 || status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE ||
        information == nullptr || length < sizeof(DWORD)) {
        return;
    }
    reinterpret_cast<RequestState*>(context)->secureFailure |=
        *static_cast<const DWORD*>(information);
}

bool isFraming(const std::string& name) {
    return _stricmp(name.c_str(), "Content-Length") == 0 ||
           _stricmp(name.c_str(), "Transfer-Encoding") == 0;
}

// The response's headers after the status line, from the raw CRLF block.
std::vector<std::pair<std::string, std::string>> parseHeaders(const std::string& raw) {
    std::vector<std::pair<std::string, std::string>> headers;
    size_t start = raw.find("\r\n");
    while (start != std::string::npos && start + 2 < raw.size()) {
        start += 2;
        const size_t end = raw.find("\r\n", start);
        const std::string line =
            raw.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const size_t colon = line.find(':');
        if (colon != std::string::npos && colon > 0) {
            const size_t value = line.find_first_not_of(" \t", colon + 1);
            headers.emplace_back(line.substr(0, colon),
                                 value == std::string::npos ? "" : line.substr(value));
        }
        start = end;
    }
    return headers;
}

class Failure {
  public:
    explicit Failure(NetworkResponse* response) : response_(response) {}
    // A failed WinHTTP call: its name and GetLastError().
    NetworkResponse& call(const char* function) {
        const DWORD code = GetLastError();
        char text[160];
        std::snprintf(text, sizeof(text), "%s failed: %s (%lu)", function, errorName(code).c_str(),
                      static_cast<unsigned long>(code));
        return with(statusOf(code), text);
    }
    NetworkResponse& with(nsresult status, const std::string& text) {
        response_->status = status;
        response_->error = text;
        response_->httpStatus = 0;
        response_->statusText.clear();
        response_->headers.clear();
        response_->body.clear();
        return *response_;
    }

  private:
    NetworkResponse* response_;
};

// One request and its response over WinHTTP, step by step. Each step returns
// false once it has filled the response with what failed; run() stops there.
class Exchange {
  public:
    Exchange(const NetworkRequest& request, const WinHttpNetwork::Options& options)
        : request_(request), options_(options), fail_(&response_) {}
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    NetworkResponse run(HINTERNET session) {
        if (checkRequest() && measureBody() && openRequest(session) && configureRequest() &&
            sendHead() && pinAccepts("before the body was sent") && sendBody() && receiveHead() &&
            pinAccepts("after the response headers") && readHead() && readBody()) {
            response_.status = NS_OK;
        }
        return std::move(response_);
    }

  private:
    // The scheme and the headers, which go out as they are but for the
    // framing ones (WinHTTP frames the body itself).
    bool checkRequest() {
        secure_ = request_.scheme == "https";
        if (!secure_ && request_.scheme != "http") {
            return refuse(NS_ERROR_INVALID_ARG, "unsupported scheme " + request_.scheme);
        }
        for (const auto& header : request_.headers) {
            if (header.first.find_first_of("\r\n:") != std::string::npos ||
                header.second.find_first_of("\r\n") != std::string::npos) {
                return refuse(NS_ERROR_INVALID_ARG,
                              "request header " + header.first + " holds a line break or a colon");
            }
            if (!isFraming(header.first)) {
                headers_ +=
                    quarl_util::Utf8Text::toWide(header.first + ": " + header.second + "\r\n");
            }
        }
        return true;
    }

    // The body's length, from its end; the stream is put back at its start.
    bool measureBody() {
        if (!request_.body) {
            return true;
        }
        nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(request_.body);
        if (!seekable) {
            return refuse(NS_ERROR_NOT_IMPLEMENTED,
                          "the upload stream cannot seek, so its length is unknown");
        }
        nsresult rv = seekable->Seek(NS_SEEK_END, 0);
        if (NS_SUCCEEDED(rv)) {
            rv = seekable->Tell(&bodyLength_);
        }
        if (NS_SUCCEEDED(rv)) {
            rv = seekable->Seek(NS_SEEK_SET, 0);
        }
        if (NS_FAILED(rv)) {
            return refuse(rv, "cannot learn the upload stream's length");
        }
        if (bodyLength_ < 0 || static_cast<uint64_t>(bodyLength_) > MAXDWORD) {
            return refuse(NS_ERROR_INVALID_ARG, "the upload body is 4 GiB or larger");
        }
        return true;
    }

    bool openRequest(HINTERNET session) {
        std::string host = request_.host;
        if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
            host = host.substr(1, host.size() - 2);
        }
        connection_ =
            WinHttpHandle(WinHttpConnect(session, quarl_util::Utf8Text::toWide(host).c_str(),
                                         static_cast<INTERNET_PORT>(request_.port), 0));
        if (!connection_) {
            return failedCall("WinHttpConnect");
        }
        handle_ = WinHttpHandle(WinHttpOpenRequest(
            connection_.get(), quarl_util::Utf8Text::toWide(request_.method).c_str(),
            quarl_util::Utf8Text::toWide(request_.path).c_str(), nullptr, WINHTTP_NO_REFERER,
            WINHTTP_DEFAULT_ACCEPT_TYPES, secure_ ? WINHTTP_FLAG_SECURE : 0));
        return handle_ ? true : failedCall("WinHttpOpenRequest");
    }

    // No redirects; with a pin, only what a self-made certificate fails on
    // is let through (the pin decides instead); the handshake's certificate
    // failures reported; the headers added.
    bool configureRequest() {
        DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
        if (!WinHttpSetOption(handle_.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects,
                              sizeof(noRedirects))) {
            return failedCall("WinHttpSetOption(WINHTTP_OPTION_DISABLE_FEATURE)");
        }
        pinned_ = secure_ && options_.pin.has_value();
        if (pinned_) {
            DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
            if (!WinHttpSetOption(handle_.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags,
                                  sizeof(flags))) {
                return failedCall("WinHttpSetOption(WINHTTP_OPTION_SECURITY_FLAGS)");
            }
        }
        WinHttpSetStatusCallback(handle_.get(), statusCallback,
                                 WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
        if (!headers_.empty() &&
            !WinHttpAddRequestHeaders(handle_.get(), headers_.c_str(), static_cast<DWORD>(-1L),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
            return failedCall("WinHttpAddRequestHeaders");
        }
        return true;
    }

    bool sendHead() {
        if (WinHttpSendRequest(handle_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                               WINHTTP_NO_REQUEST_DATA, 0, static_cast<DWORD>(bodyLength_),
                               reinterpret_cast<DWORD_PTR>(&state_))) {
            return true;
        }
        NetworkResponse& failed = fail_.call("WinHttpSendRequest");
        if (state_.secureFailure != 0) {
            failed.error += ": the server's certificate was refused (" +
                            secureFailureText(state_.secureFailure) + ")";
        }
        return false;
    }

    // The server's certificate against the pin (true without one); the
    // request is closed on a mismatch.
    bool pinAccepts(const char* when) {
        if (!pinned_) {
            return true;
        }
        PCCERT_CONTEXT certificate = nullptr;
        DWORD size = sizeof(certificate);
        if (!WinHttpQueryOption(handle_.get(), WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate,
                                &size) ||
            certificate == nullptr) {
            fail_.call("WinHttpQueryOption(WINHTTP_OPTION_SERVER_CERT_CONTEXT)");
            handle_.close();
            return false;
        }
        std::string actual;
        const bool match =
            options_.pin->matches(certificate->pbCertEncoded, certificate->cbCertEncoded, &actual);
        CertFreeCertificateContext(certificate);
        if (match) {
            return true;
        }
        fail_.with(NS_ERROR_ABORT, std::string("certificate pin mismatch ") + when +
                                       ": the server's certificate has SHA-256 " +
                                       (actual.empty() ? "(not computed)" : actual) +
                                       ", the pin is " +
                                       quarl_util::CertificatePin::hex(options_.pin->digest()));
        handle_.close();
        return false;
    }

    // The upload stream in kChunkBytes pieces as it is read, never whole; it
    // must give exactly the length measured.
    bool sendBody() {
        if (!request_.body) {
            return true;
        }
        std::vector<char> buffer(WinHttpNetwork::kChunkBytes);
        uint64_t sent = 0;
        for (;;) {
            uint32_t read = 0;
            const nsresult rv =
                request_.body->Read(buffer.data(), WinHttpNetwork::kChunkBytes, &read);
            if (NS_FAILED(rv)) {
                return refuse(rv, "reading the upload stream failed after " + std::to_string(sent) +
                                      " bytes");
            }
            if (read == 0) {
                break;
            }
            if (sent + read > static_cast<uint64_t>(bodyLength_)) {
                return refuse(NS_ERROR_FAILURE, "the upload stream grew beyond its length of " +
                                                    std::to_string(bodyLength_) + " bytes");
            }
            DWORD written = 0;
            if (!WinHttpWriteData(handle_.get(), buffer.data(), read, &written) ||
                written != read) {
                return failedCall("WinHttpWriteData");
            }
            sent += read;
        }
        if (sent != static_cast<uint64_t>(bodyLength_)) {
            return refuse(NS_ERROR_FAILURE, "the upload stream ended after " +
                                                std::to_string(sent) + " of " +
                                                std::to_string(bodyLength_) + " bytes");
        }
        return true;
    }

    bool receiveHead() {
        return WinHttpReceiveResponse(handle_.get(), nullptr)
                   ? true
                   : failedCall("WinHttpReceiveResponse");
    }

    // The status code, its text and the headers.
    bool readHead() {
        DWORD code = 0;
        DWORD size = sizeof(code);
        if (!WinHttpQueryHeaders(
                handle_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
            return failedCall("WinHttpQueryHeaders(WINHTTP_QUERY_STATUS_CODE)");
        }
        std::string raw;
        if (!queryText(WINHTTP_QUERY_STATUS_TEXT, &response_.statusText) ||
            !queryText(WINHTTP_QUERY_RAW_HEADERS_CRLF, &raw)) {
            return failedCall("WinHttpQueryHeaders");
        }
        response_.httpStatus = code;
        response_.headers = parseHeaders(raw);
        return true;
    }

    // A text header of the response; an absent one is empty.
    bool queryText(DWORD what, std::string* text) {
        DWORD bytes = 0;
        WinHttpQueryHeaders(handle_.get(), what, WINHTTP_HEADER_NAME_BY_INDEX,
                            WINHTTP_NO_OUTPUT_BUFFER, &bytes, WINHTTP_NO_HEADER_INDEX);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) {
            text->clear();
            return GetLastError() == ERROR_WINHTTP_HEADER_NOT_FOUND;
        }
        std::wstring wide(bytes / sizeof(wchar_t) + 1, L'\0');
        if (!WinHttpQueryHeaders(handle_.get(), what, WINHTTP_HEADER_NAME_BY_INDEX, &wide[0],
                                 &bytes, WINHTTP_NO_HEADER_INDEX)) {
            return false;
        }
        wide.resize(bytes / sizeof(wchar_t));
        *text = quarl_util::Utf8Text::fromWide(wide);
        return true;
    }

    // The body, up to kMaxResponseBytes.
    bool readBody() {
        std::vector<char> buffer(WinHttpNetwork::kChunkBytes);
        for (;;) {
            DWORD read = 0;
            if (!WinHttpReadData(handle_.get(), buffer.data(), WinHttpNetwork::kChunkBytes,
                                 &read)) {
                return failedCall("WinHttpReadData");
            }
            if (read == 0) {
                return true;
            }
            if (response_.body.size() + read > WinHttpNetwork::kMaxResponseBytes) {
                return refuse(NS_ERROR_FAILURE,
                              "the response body is larger than " +
                                  std::to_string(WinHttpNetwork::kMaxResponseBytes) + " bytes");
            }
            response_.body.append(buffer.data(), read);
        }
    }

    bool refuse(nsresult status, const std::string& text) {
        fail_.with(status, text);
        return false;
    }
    bool failedCall(const char* function) {
        fail_.call(function);
        return false;
    }

    const NetworkRequest& request_;
    const WinHttpNetwork::Options& options_;
    NetworkResponse response_;
    Failure fail_;
    RequestState state_;  // outlives every handle that may call back with it
    bool secure_ = false;
    bool pinned_ = false;
    int64_t bodyLength_ = 0;
    std::wstring headers_;
    // Closed in reverse order: the request before its connection.
    WinHttpHandle connection_;
    WinHttpHandle handle_;
};

}  // namespace

WinHttpNetwork::WinHttpNetwork(Options options) : options_(std::move(options)) {}

bool WinHttpNetwork::open(std::string* error) {
    session_ = WinHttpHandle(WinHttpOpen(L"dlp-browser", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session_) {
        *error = "WinHTTP cannot be opened: " + FileBytes::describeError(GetLastError());
        return false;
    }
    const int timeout = static_cast<int>(options_.timeoutMs);
    if (!WinHttpSetTimeouts(session_.get(), timeout, timeout, timeout, timeout)) {
        *error = "WinHTTP's time-outs cannot be set: " + FileBytes::describeError(GetLastError());
        session_.close();
        return false;
    }
    return true;
}

NetworkResponse WinHttpNetwork::send(const NetworkRequest& request) {
    if (!session_) {
        NetworkResponse response;
        Failure(&response).with(NS_ERROR_NOT_AVAILABLE, "the WinHTTP session is not open");
        return response;
    }
    Exchange exchange(request, options_);
    return exchange.run(session_.get());
}

}  // namespace quarl_host
