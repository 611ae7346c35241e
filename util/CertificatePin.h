#pragma once

// The one server certificate a connection accepts (the browser host's HTTPS
// server, the agent's syslog collector over TLS): the SHA-256 fingerprint of
// its DER encoding, given as 64 hexadecimal digits (either
// case; a ':' between byte pairs, as openssl prints them, is allowed).
//
// Thread safety: immutable after parsing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quarl_util {

class CertificatePin {
  public:
    using Digest = std::array<uint8_t, 32>;

    // The pin, or nothing with the reason in `*error`.
    static std::optional<CertificatePin> parse(const std::string& text, std::string* error);
    // SHA-256 of `size` bytes (bcrypt); false when the system cannot hash.
    static bool sha256(const uint8_t* data, size_t size, Digest* digest);
    static std::string hex(const Digest& digest);  // 64 lower-case digits

    const Digest& digest() const { return digest_; }
    // Whether the DER certificate `der` is the pinned one; its fingerprint in
    // `*actual` (empty when it could not be hashed, which never matches).
    bool matches(const uint8_t* der, size_t size, std::string* actual) const;

  private:
    explicit CertificatePin(const Digest& digest) : digest_(digest) {}

    Digest digest_;
};

}  // namespace quarl_util
