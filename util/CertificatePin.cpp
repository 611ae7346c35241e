#include "util/CertificatePin.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

namespace quarl_util {

namespace {

bool succeeded(NTSTATUS status) {
    return status >= 0;
}

// One hexadecimal digit's value, or -1 (ASCII only: no other byte is a digit).
int digitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::optional<CertificatePin> CertificatePin::parse(const std::string& text, std::string* error) {
    const size_t plain = 2 * std::tuple_size<Digest>::value;
    const size_t separated = plain + std::tuple_size<Digest>::value - 1;
    if (text.size() != plain && text.size() != separated) {
        *error = "expected the certificate's SHA-256 as 64 hexadecimal digits, got " +
                 std::to_string(text.size()) + " characters";
        return std::nullopt;
    }
    const bool withColons = text.size() == separated;
    Digest digest{};
    size_t at = 0;
    for (size_t i = 0; i < digest.size(); ++i) {
        if (withColons && i > 0) {
            if (text[at] != ':') {
                *error = "expected ':' between byte pairs at character " + std::to_string(at + 1);
                return std::nullopt;
            }
            ++at;
        }
        const int high = digitValue(text[at]);
        const int low = digitValue(text[at + 1]);
        if (high < 0 || low < 0) {
            *error =
                "not a hexadecimal digit at character " + std::to_string(at + (high < 0 ? 1 : 2));
            return std::nullopt;
        }
        digest[i] = static_cast<uint8_t>(high * 16 + low);
        at += 2;
    }
    return CertificatePin(digest);
}

bool CertificatePin::sha256(const uint8_t* data, size_t size, Digest* digest) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        return false;
    }
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool ok = succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    // BCryptHashData takes a ULONG count: hash in pieces below 4 GiB.
    constexpr size_t kPiece = 1u << 30;
    for (size_t done = 0; ok && done < size; done += kPiece) {
        const size_t piece = size - done < kPiece ? size - done : kPiece;
        ok = succeeded(
            BCryptHashData(hash, const_cast<PUCHAR>(data + done), static_cast<ULONG>(piece), 0));
    }
    if (ok) {
        ok = succeeded(
            BCryptFinishHash(hash, digest->data(), static_cast<ULONG>(digest->size()), 0));
    }
    if (hash != nullptr) {
        BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return ok;
}

std::string CertificatePin::hex(const Digest& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const uint8_t byte : digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return text;
}

bool CertificatePin::matches(const uint8_t* der, size_t size, std::string* actual) const {
    Digest seen{};
    if (!sha256(der, size, &seen)) {
        actual->clear();
        return false;
    }
    *actual = hex(seen);
    return seen == digest_;
}

}  // namespace quarl_util
