#include "host/WinHttpNetwork.h"

#include <wincrypt.h>

#include <cstdio>
#include <vector>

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

}  // namespace

WinHttpNetwork::WinHttpNetwork(Options options) : options_(std::move(options)) {}

bool WinHttpNetwork::open(std::string* error) {
    session_ = WinHttpHandle(WinHttpOpen(L"dlp-browser", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session_) {
        *error = "WinHttpOpen failed: " + std::to_string(GetLastError());
        return false;
    }
    const int timeout = static_cast<int>(options_.timeoutMs);
    if (!WinHttpSetTimeouts(session_.get(), timeout, timeout, timeout, timeout)) {
        *error = "WinHttpSetTimeouts failed: " + std::to_string(GetLastError());
        session_.close();
        return false;
    }
    return true;
}

NetworkResponse WinHttpNetwork::send(const NetworkRequest& request) {
    NetworkResponse response;
    Failure fail(&response);
    if (!session_) {
        return fail.with(NS_ERROR_NOT_AVAILABLE, "the WinHTTP session is not open");
    }
    const bool secure = request.scheme == "https";
    if (!secure && request.scheme != "http") {
        return fail.with(NS_ERROR_INVALID_ARG, "unsupported scheme " + request.scheme);
    }
    std::wstring headers;
    for (const auto& header : request.headers) {
        if (header.first.find_first_of("\r\n:") != std::string::npos ||
            header.second.find_first_of("\r\n") != std::string::npos) {
            return fail.with(NS_ERROR_INVALID_ARG,
                             "request header " + header.first + " holds a line break or a colon");
        }
        if (!isFraming(header.first)) {
            headers += quarl_util::Utf8Text::toWide(header.first + ": " + header.second + "\r\n");
        }
    }

    // The body's length, from its end; the stream is put back at its start.
    int64_t bodyLength = 0;
    nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(request.body);
    if (request.body) {
        if (!seekable) {
            return fail.with(NS_ERROR_NOT_IMPLEMENTED,
                             "the upload stream cannot seek, so its length is unknown");
        }
        nsresult rv = seekable->Seek(NS_SEEK_END, 0);
        if (NS_SUCCEEDED(rv)) {
            rv = seekable->Tell(&bodyLength);
        }
        if (NS_SUCCEEDED(rv)) {
            rv = seekable->Seek(NS_SEEK_SET, 0);
        }
        if (NS_FAILED(rv)) {
            return fail.with(rv, "cannot learn the upload stream's length");
        }
        if (bodyLength < 0 || static_cast<uint64_t>(bodyLength) > MAXDWORD) {
            return fail.with(NS_ERROR_INVALID_ARG, "the upload body is 4 GiB or larger");
        }
    }

    RequestState state;  // outlives every handle that may call back with it
    std::string host = request.host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    WinHttpHandle connection(WinHttpConnect(session_.get(),
                                            quarl_util::Utf8Text::toWide(host).c_str(),
                                            static_cast<INTERNET_PORT>(request.port), 0));
    if (!connection) {
        return fail.call("WinHttpConnect");
    }
    WinHttpHandle handle(WinHttpOpenRequest(
        connection.get(), quarl_util::Utf8Text::toWide(request.method).c_str(),
        quarl_util::Utf8Text::toWide(request.path).c_str(), nullptr, WINHTTP_NO_REFERER,
        WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!handle) {
        return fail.call("WinHttpOpenRequest");
    }
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    if (!WinHttpSetOption(handle.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects,
                          sizeof(noRedirects))) {
        return fail.call("WinHttpSetOption(WINHTTP_OPTION_DISABLE_FEATURE)");
    }
    const bool pinned = secure && options_.pin.has_value();
    if (pinned) {
        // Only what a self-made certificate fails on; the pin decides instead.
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
        if (!WinHttpSetOption(handle.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags))) {
            return fail.call("WinHttpSetOption(WINHTTP_OPTION_SECURITY_FLAGS)");
        }
    }
    WinHttpSetStatusCallback(handle.get(), statusCallback, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
    if (!headers.empty() &&
        !WinHttpAddRequestHeaders(handle.get(), headers.c_str(), static_cast<DWORD>(-1L),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        return fail.call("WinHttpAddRequestHeaders");
    }

    // The server's certificate against the pin; the request is closed on a mismatch.
    auto pinRefuses = [&](const char* when) -> bool {
        if (!pinned) {
            return false;
        }
        PCCERT_CONTEXT certificate = nullptr;
        DWORD size = sizeof(certificate);
        if (!WinHttpQueryOption(handle.get(), WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate,
                                &size) ||
            certificate == nullptr) {
            fail.call("WinHttpQueryOption(WINHTTP_OPTION_SERVER_CERT_CONTEXT)");
            handle.close();
            return true;
        }
        std::string actual;
        const bool match =
            options_.pin->matches(certificate->pbCertEncoded, certificate->cbCertEncoded, &actual);
        CertFreeCertificateContext(certificate);
        if (match) {
            return false;
        }
        fail.with(NS_ERROR_ABORT, std::string("certificate pin mismatch ") + when +
                                      ": the server's certificate has SHA-256 " +
                                      (actual.empty() ? "(not computed)" : actual) +
                                      ", the pin is " +
                                      CertificatePin::hex(options_.pin->digest()));
        handle.close();
        return true;
    };

    if (!WinHttpSendRequest(handle.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                            0, static_cast<DWORD>(bodyLength),
                            reinterpret_cast<DWORD_PTR>(&state))) {
        NetworkResponse& failed = fail.call("WinHttpSendRequest");
        if (state.secureFailure != 0) {
            failed.error += ": the server's certificate was refused (" +
                            secureFailureText(state.secureFailure) + ")";
        }
        return failed;
    }
    if (pinRefuses("before the body was sent")) {
        return response;
    }

    if (request.body) {
        std::vector<char> buffer(kChunkBytes);
        uint64_t sent = 0;
        for (;;) {
            uint32_t read = 0;
            const nsresult rv = request.body->Read(buffer.data(), kChunkBytes, &read);
            if (NS_FAILED(rv)) {
                return fail.with(rv, "reading the upload stream failed after " +
                                         std::to_string(sent) + " bytes");
            }
            if (read == 0) {
                break;
            }
            if (sent + read > static_cast<uint64_t>(bodyLength)) {
                return fail.with(NS_ERROR_FAILURE, "the upload stream grew beyond its length of " +
                                                       std::to_string(bodyLength) + " bytes");
            }
            DWORD written = 0;
            if (!WinHttpWriteData(handle.get(), buffer.data(), read, &written) || written != read) {
                return fail.call("WinHttpWriteData");
            }
            sent += read;
        }
        if (sent != static_cast<uint64_t>(bodyLength)) {
            return fail.with(NS_ERROR_FAILURE, "the upload stream ended after " +
                                                   std::to_string(sent) + " of " +
                                                   std::to_string(bodyLength) + " bytes");
        }
    }

    if (!WinHttpReceiveResponse(handle.get(), nullptr)) {
        return fail.call("WinHttpReceiveResponse");
    }
    if (pinRefuses("after the response headers")) {
        return response;
    }
    DWORD code = 0;
    DWORD size = sizeof(code);
    if (!WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX)) {
        return fail.call("WinHttpQueryHeaders(WINHTTP_QUERY_STATUS_CODE)");
    }
    auto queryText = [&](DWORD what, std::string* text) -> bool {
        DWORD bytes = 0;
        WinHttpQueryHeaders(handle.get(), what, WINHTTP_HEADER_NAME_BY_INDEX,
                            WINHTTP_NO_OUTPUT_BUFFER, &bytes, WINHTTP_NO_HEADER_INDEX);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) {
            text->clear();
            return GetLastError() == ERROR_WINHTTP_HEADER_NOT_FOUND;
        }
        std::wstring wide(bytes / sizeof(wchar_t) + 1, L'\0');
        if (!WinHttpQueryHeaders(handle.get(), what, WINHTTP_HEADER_NAME_BY_INDEX, &wide[0], &bytes,
                                 WINHTTP_NO_HEADER_INDEX)) {
            return false;
        }
        wide.resize(bytes / sizeof(wchar_t));
        *text = quarl_util::Utf8Text::fromWide(wide);
        return true;
    };
    std::string raw;
    if (!queryText(WINHTTP_QUERY_STATUS_TEXT, &response.statusText) ||
        !queryText(WINHTTP_QUERY_RAW_HEADERS_CRLF, &raw)) {
        return fail.call("WinHttpQueryHeaders");
    }
    response.httpStatus = code;
    response.headers = parseHeaders(raw);

    std::vector<char> buffer(kChunkBytes);
    for (;;) {
        DWORD read = 0;
        if (!WinHttpReadData(handle.get(), buffer.data(), kChunkBytes, &read)) {
            return fail.call("WinHttpReadData");
        }
        if (read == 0) {
            break;
        }
        if (response.body.size() + read > kMaxResponseBytes) {
            return fail.with(NS_ERROR_FAILURE, "the response body is larger than " +
                                                   std::to_string(kMaxResponseBytes) + " bytes");
        }
        response.body.append(buffer.data(), read);
    }
    response.status = NS_OK;
    return response;
}

}  // namespace quarl_host
