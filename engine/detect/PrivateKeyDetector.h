#pragma once

#include <cstddef>
#include <cstdint>

namespace quarl_agent {

// PEM private key blocks: "-----BEGIN <label>-----" where the label ends in
// "PRIVATE KEY" (RSA, EC, DSA, OPENSSH, ENCRYPTED or none), a body of at
// least kMinBody base64 characters (with line breaks, spaces, the
// Proc-Type and DEK-Info header lines of encrypted keys, and the literal
// "\n" of a body pasted into JSON or source code), and the matching
// "-----END <label>-----", all within kMaxLength bytes. A public key or a
// certificate does not match, nor does a header with no body.
class PrivateKeyDetector {
  public:
    static constexpr size_t kMaxLength = 16 * 1024;
    static constexpr size_t kMinBody = 64;

    // Tries a block starting at data[pos], a '-'. Returns its length, or 0.
    static size_t matchAt(const uint8_t* data, size_t pos, size_t end);
    // The label of a block that matched at data[pos] (for the preview).
    static size_t labelLength(const uint8_t* data, size_t pos);
};

}  // namespace quarl_agent
