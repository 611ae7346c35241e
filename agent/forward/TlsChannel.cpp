#include "agent/forward/TlsChannel.h"

// clang-format off
#include <schannel.h>
#include <wincrypt.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <memory>

namespace quarl_agent {

namespace {

constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                ISC_REQ_EXTENDED_ERROR | ISC_REQ_MANUAL_CRED_VALIDATION;

// Schannel's answers, for the log: one translation, one case per line.
std::wstring statusText(SECURITY_STATUS status) {
    const wchar_t* name = nullptr;
    switch (status) {
        case SEC_E_ALGORITHM_MISMATCH:
            name = L"no cipher suite in common";
            break;
        case SEC_E_ILLEGAL_MESSAGE:
            name = L"the server sent a message that is not TLS";
            break;
        case SEC_E_DECRYPT_FAILURE:
            name = L"a record did not decrypt";
            break;
        case SEC_E_MESSAGE_ALTERED:
            name = L"a record was altered";
            break;
        case SEC_E_INVALID_TOKEN:
            name = L"the server's bytes are not TLS";
            break;
        case SEC_E_UNSUPPORTED_FUNCTION:
            name = L"no TLS version in common";
            break;
        case SEC_E_INTERNAL_ERROR:
            name = L"Schannel failed internally";
            break;
        case SEC_E_NO_CREDENTIALS:
            name = L"no credentials";
            break;
        case SEC_E_INCOMPLETE_MESSAGE:
            name = L"the server's message ended early";
            break;
        case SEC_I_CONTEXT_EXPIRED:
            name = L"the server ended the TLS session";
            break;
        case SEC_I_RENEGOTIATE:
            name = L"the server asked to renegotiate";
            break;
        default:
            break;
    }
    wchar_t code[16];
    std::swprintf(code, sizeof code / sizeof code[0], L"0x%08lx",
                  static_cast<unsigned long>(status));
    return name != nullptr ? std::wstring(name) + L" (" + code + L")" : std::wstring(code);
}

struct ContextBufferDeleter {
    void operator()(void* buffer) const { FreeContextBuffer(buffer); }
};
using ContextBuffer = std::unique_ptr<void, ContextBufferDeleter>;

struct CertificateDeleter {
    void operator()(const CERT_CONTEXT* certificate) const {
        CertFreeCertificateContext(certificate);
    }
};

SecBuffer buffer(unsigned long type, void* data, size_t size) {
    SecBuffer out;
    out.BufferType = type;
    out.pvBuffer = data;
    out.cbBuffer = static_cast<unsigned long>(size);
    return out;
}

}  // namespace

TlsChannel::TlsChannel(const std::string& serverName)
    : serverName_(serverName.begin(), serverName.end()) {}

TlsChannel::~TlsChannel() {
    if (haveContext_) {
        DeleteSecurityContext(&context_);
    }
    if (haveCredentials_) {
        FreeCredentialsHandle(&credentials_);
    }
}

bool TlsChannel::acquireCredentials(std::wstring& error) {
    SCHANNEL_CRED settings = {};
    settings.dwVersion = SCHANNEL_CRED_VERSION;
    settings.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    // The pin decides about the server's certificate, not the system's
    // stores; the agent has no certificate of its own to offer.
    settings.dwFlags =
        SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    TimeStamp expiry;
    const SECURITY_STATUS status =
        AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND,
                                  nullptr, &settings, nullptr, nullptr, &credentials_, &expiry);
    if (status != SEC_E_OK) {
        error = L"no TLS credentials: " + statusText(status);
        return false;
    }
    haveCredentials_ = true;
    return true;
}

TlsChannel::Step TlsChannel::handshake(std::string& input, std::string& output,
                                       std::wstring& error) {
    if (!haveCredentials_ && !acquireCredentials(error)) {
        return Step::kFailed;
    }
    SecBuffer in[2] = {buffer(SECBUFFER_TOKEN, input.empty() ? nullptr : &input[0], input.size()),
                       buffer(SECBUFFER_EMPTY, nullptr, 0)};
    SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {buffer(SECBUFFER_TOKEN, nullptr, 0)};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
    ULONG attributes = 0;
    TimeStamp expiry;
    const SECURITY_STATUS status = InitializeSecurityContextW(
        &credentials_, haveContext_ ? &context_ : nullptr, &serverName_[0], kContextFlags, 0, 0,
        haveContext_ ? &inDesc : nullptr, 0, &context_, &outDesc, &attributes, &expiry);
    const ContextBuffer token(out[0].pvBuffer);
    if (!haveContext_ && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) {
        haveContext_ = true;
    }
    if ((status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) && token && out[0].cbBuffer > 0) {
        output.append(static_cast<const char*>(token.get()), out[0].cbBuffer);
    }
    return handshakeResult(status, input, in[1], error);
}

// What one handshake call's outcome means for the caller, and what of
// `input` it used: SEC_E_OK is the end; SEC_I_CONTINUE_NEEDED sends its
// token and reads on; SEC_E_INCOMPLETE_MESSAGE used nothing and needs more;
// SEC_I_INCOMPLETE_CREDENTIALS (the server asked for a client certificate)
// goes on without one; anything else failed. Bytes past the message used
// come back as an extra buffer and stay in `input`.
TlsChannel::Step TlsChannel::handshakeResult(SECURITY_STATUS status, std::string& input,
                                             const SecBuffer& extra, std::wstring& error) {
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
        return Step::kMoreInput;
    }
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
        return Step::kContinue;
    }
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
        error = L"TLS handshake failed: " + statusText(status);
        return Step::kFailed;
    }
    const size_t keep = extra.BufferType == SECBUFFER_EXTRA ? extra.cbBuffer : 0;
    input.erase(0, input.size() - keep);
    if (status == SEC_I_CONTINUE_NEEDED) {
        return Step::kContinue;
    }
    return readStreamSizes(error) ? Step::kDone : Step::kFailed;
}

bool TlsChannel::readStreamSizes(std::wstring& error) {
    SecPkgContext_StreamSizes sizes = {};
    const SECURITY_STATUS status =
        QueryContextAttributesW(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes);
    if (status != SEC_E_OK || sizes.cbMaximumMessage == 0) {
        error = L"the TLS record sizes are unknown: " + statusText(status);
        return false;
    }
    header_ = sizes.cbHeader;
    trailer_ = sizes.cbTrailer;
    maxMessage_ = sizes.cbMaximumMessage;
    return true;
}

bool TlsChannel::serverCertificate(std::vector<uint8_t>& der, std::wstring& error) const {
    const CERT_CONTEXT* found = nullptr;
    const SECURITY_STATUS status = QueryContextAttributesW(const_cast<CtxtHandle*>(&context_),
                                                           SECPKG_ATTR_REMOTE_CERT_CONTEXT, &found);
    if (status != SEC_E_OK || found == nullptr) {
        error = L"the collector showed no certificate: " + statusText(status);
        return false;
    }
    const std::unique_ptr<const CERT_CONTEXT, CertificateDeleter> certificate(found);
    der.assign(certificate->pbCertEncoded, certificate->pbCertEncoded + certificate->cbCertEncoded);
    return true;
}

bool TlsChannel::encrypt(const char* data, size_t size, std::string& output, std::wstring& error) {
    const size_t start = output.size();
    output.resize(start + header_ + size + trailer_);
    char* record = &output[start];
    std::memcpy(record + header_, data, size);
    SecBuffer parts[4] = {buffer(SECBUFFER_STREAM_HEADER, record, header_),
                          buffer(SECBUFFER_DATA, record + header_, size),
                          buffer(SECBUFFER_STREAM_TRAILER, record + header_ + size, trailer_),
                          buffer(SECBUFFER_EMPTY, nullptr, 0)};
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, parts};
    const SECURITY_STATUS status = EncryptMessage(&context_, 0, &desc, 0);
    if (status != SEC_E_OK) {
        output.resize(start);
        error = L"a TLS record could not be made: " + statusText(status);
        return false;
    }
    // The trailer may be shorter than its most (a block cipher's padding).
    output.resize(start + parts[0].cbBuffer + parts[1].cbBuffer + parts[2].cbBuffer);
    return true;
}

// Each DecryptMessage call reads one record in place: SEC_E_OK with the data
// (dropped) and maybe an extra buffer of the bytes after it;
// SEC_E_INCOMPLETE_MESSAGE when the record is not whole yet (nothing used);
// SEC_I_CONTEXT_EXPIRED for the server's close_notify; anything else failed.
bool TlsChannel::receive(std::string& input, std::wstring& error) {
    while (!input.empty()) {
        SecBuffer parts[4] = {
            buffer(SECBUFFER_DATA, &input[0], input.size()), buffer(SECBUFFER_EMPTY, nullptr, 0),
            buffer(SECBUFFER_EMPTY, nullptr, 0), buffer(SECBUFFER_EMPTY, nullptr, 0)};
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, parts};
        const SECURITY_STATUS status = DecryptMessage(&context_, &desc, 0, nullptr);
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            return true;
        }
        if (status != SEC_E_OK) {
            error = L"the TLS session ended: " + statusText(status);
            return false;
        }
        size_t keep = 0;
        for (const SecBuffer& part : parts) {
            if (part.BufferType == SECBUFFER_EXTRA) {
                keep = part.cbBuffer;
            }
        }
        input.erase(0, input.size() - keep);
    }
    return true;
}

bool TlsChannel::closeNotify(std::string& output) {
    if (!haveContext_) {
        return false;
    }
    DWORD kind = SCHANNEL_SHUTDOWN;
    SecBuffer control[1] = {buffer(SECBUFFER_TOKEN, &kind, sizeof kind)};
    SecBufferDesc controlDesc = {SECBUFFER_VERSION, 1, control};
    if (ApplyControlToken(&context_, &controlDesc) != SEC_E_OK) {
        return false;
    }
    SecBuffer out[1] = {buffer(SECBUFFER_TOKEN, nullptr, 0)};
    SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
    ULONG attributes = 0;
    TimeStamp expiry;
    const SECURITY_STATUS status =
        InitializeSecurityContextW(&credentials_, &context_, &serverName_[0], kContextFlags, 0, 0,
                                   nullptr, 0, &context_, &outDesc, &attributes, &expiry);
    const ContextBuffer token(out[0].pvBuffer);
    if ((status != SEC_E_OK && status != SEC_I_CONTEXT_EXPIRED) || !token || out[0].cbBuffer == 0) {
        return false;
    }
    output.append(static_cast<const char*>(token.get()), out[0].cbBuffer);
    return true;
}

}  // namespace quarl_agent
