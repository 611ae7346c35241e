/*
 * Parses the --forward option into transport, host and port, and writes such a target back as
 * text. parse splits off the scheme, separates host from port by one of two rules, checks both
 * parts and fills `error` only when it gives up.
 */
#include "agent/forward/ForwardTarget.h"

namespace quarl_agent {

namespace {

constexpr const wchar_t* kTcpScheme = L"tcp://";
constexpr const wchar_t* kTlsScheme = L"tls://";

bool startsWith(const std::wstring& text, const std::wstring& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Only ASCII passes here and in isIpv6Character, so parse can later narrow the host to char
// without losing anything.
bool isHostCharacter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           c == L'-' || c == L'.' || c == L'_';
}

bool isIpv6Character(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F') ||
           c == L':' || c == L'.';
}

std::optional<uint16_t> parsePort(const std::wstring& text) {
    // Five digits at most keep the value at 99999 or below, so it cannot overflow. "65536" is
    // refused by the range check, while "00514" is accepted as 514.
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    uint32_t value = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<uint32_t>(c - L'0');
    }
    if (value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

}  // namespace

std::optional<ForwardTarget> ForwardTarget::parse(const std::wstring& text, std::wstring& error) {
    const bool tls = startsWith(text, kTlsScheme);
    if (!tls && !startsWith(text, kTcpScheme)) {
        error = L"--forward takes tcp://HOST:PORT or tls://HOST:PORT, not \"" + text + L"\"";
        return std::nullopt;
    }
    const std::wstring scheme = tls ? kTlsScheme : kTcpScheme;
    const std::wstring rest = text.substr(scheme.size());
    std::wstring host;
    std::wstring port;
    bool hostValid = true;
    if (!rest.empty() && rest[0] == L'[') {
        const size_t close = rest.find(L']');
        // A colon must follow the bracket directly. In "[::1]:514" the bracket closes at index 4,
        // which gives host "::1" and port "514"; "[::1]" alone is refused.
        if (close == std::wstring::npos || close + 1 >= rest.size() || rest[close + 1] != L':') {
            error = L"--forward: an IPv6 address goes in brackets before :PORT: \"" + text + L"\"";
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        port = rest.substr(close + 2);
        for (wchar_t c : host) {
            // Checks the characters only, not the form of the address.
            hostValid = hostValid && isIpv6Character(c);
        }
    } else {
        // Splits at the last colon. An IPv6 address without brackets, such as "::1:514", leaves
        // the host "::1", whose colons isHostCharacter refuses.
        const size_t colon = rest.rfind(L':');
        if (colon == std::wstring::npos) {
            error = L"--forward: no port in \"" + text + L"\"";
            return std::nullopt;
        }
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        for (wchar_t c : host) {
            hostValid = hostValid && isHostCharacter(c);
        }
    }
    if (host.empty() || !hostValid) {
        error = L"--forward: not a host name or address: \"" + host + L"\"";
        return std::nullopt;
    }
    const std::optional<uint16_t> number = parsePort(port);
    if (!number) {
        error = L"--forward: the port is a number from 1 to 65535, not \"" + port + L"\"";
        return std::nullopt;
    }
    ForwardTarget target;
    target.transport = tls ? Transport::kTls : Transport::kTcp;
    target.host.assign(host.begin(), host.end());
    target.port = *number;
    return target;
}

std::wstring ForwardTarget::text() const {
    const std::wstring name(host.begin(), host.end());
    // parse lets a colon into the host only from the bracketed form, so a colon is enough to know
    // that the brackets must be put back.
    const bool ipv6 = host.find(':') != std::string::npos;
    const wchar_t* scheme = transport == Transport::kTls ? kTlsScheme : kTcpScheme;
    return scheme + (ipv6 ? L"[" + name + L"]" : name) + L":" + std::to_wstring(port);
}

}  // namespace quarl_agent
