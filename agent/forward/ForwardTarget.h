#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quarl_agent {

// Where decisions are forwarded: "tcp://HOST:PORT" (plain TCP) or
// "tls://HOST:PORT" (TLS over TCP), HOST a name, an IPv4 address or an IPv6
// address in brackets ("tcp://[::1]:6514"), PORT 1 to 65535. Nothing else is
// accepted (no path, user or query).
struct ForwardTarget {
    enum class Transport { kTcp, kTls };

    Transport transport = Transport::kTcp;
    std::string host;
    uint16_t port = 0;

    // The target, or nothing with the reason in `error`.
    static std::optional<ForwardTarget> parse(const std::wstring& text, std::wstring& error);
    std::wstring text() const;
};

}  // namespace quarl_agent
