#pragma once

#include <cstddef>
#include <cstdint>

namespace quarl_agent {

// PEM private key blocks: "-----BEGIN <label>-----" where the label ends in
// "PRIVATE KEY" (RSA, EC, DSA, OPENSSH, ENCRYPTED or none), a body of at
// least kMinBody base64 characters (with line breaks, spaces, the
// Proc-Type and DEK-Info header lines of encrypted keys, and the literal
// "\n" of a body pasted into JSON or source code), and the matching
// "-----END <label>-----", all within kMaxLength bytes. OpenPGP secret key
// blocks ("PGP PRIVATE KEY BLOCK") likewise, after their armor header lines.
// A public key, a certificate or a certificate request does not match, nor
// does a header with no body.
//
// PuTTY private key files (.ppk): "PuTTY-User-Key-File-<version>: ", header
// lines of printable text, "Private-Lines: N" and N lines of base64 (at
// least kMinPuttyBody characters), with the "Private-MAC: " hex after them
// when there is one, within kMaxLength bytes. The public key that PuTTY
// exports ("---- BEGIN SSH2 PUBLIC KEY ----") does not match.
class PrivateKeyDetector {
  public:
    static constexpr size_t kMaxLength = 16 * 1024;
    static constexpr size_t kMinBody = 64;
    static constexpr size_t kMinPuttyBody = 32;  // an Ed25519 key's private part is 48

    // Tries a block starting at data[pos], a '-'. Returns its length, or 0.
    static size_t matchAt(const uint8_t* data, size_t pos, size_t end);
    // Tries a PuTTY key file starting at data[pos], a 'P' that is not
    // preceded by a letter or digit. Returns its length, or 0.
    static size_t matchPuttyAt(const uint8_t* data, size_t pos, size_t end);
    // The label of a block that matched at data[pos] (for the preview).
    static size_t labelLength(const uint8_t* data, size_t pos);
};

}  // namespace quarl_agent
