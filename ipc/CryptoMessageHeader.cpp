#include "ipc/CryptoMessageHeader.h"

#include "util/Exception.h"
#include "util/SecureRandom.h"

CryptoMessageHeader::CryptoMessageHeader() {
    for (size_t i = 0; i < kHalfLength; ++i) {
        bytes_[i] = static_cast<uint8_t>(quarl_util::secureRandom32() & 0xFF);
    }
}

CryptoMessageHeader::~CryptoMessageHeader() = default;

std::unique_ptr<CryptoMessageHeader> CryptoMessageHeader::createForTesting(
    const std::array<uint8_t, kHalfLength>& randomBytes) {
    auto header = std::make_unique<CryptoMessageHeader>();
    for (size_t i = 0; i < kHalfLength; ++i) {
        header->bytes_[i] = randomBytes[i];
    }
    return header;
}

const uint8_t* CryptoMessageHeader::mask(const uint8_t* payload, size_t payloadLength) {
    if (payload == nullptr || payloadLength < kHalfLength) {
        throw quarl_util::IllegalArgumentException(
            L"Payload shorter than the masked part of the frame header");
    }
    for (size_t i = 0; i < kHalfLength; ++i) {
        bytes_[kHalfLength + i] = static_cast<uint8_t>(bytes_[i] ^ payload[i]);
    }
    return bytes_.data();
}

bool CryptoMessageHeader::verify(const uint8_t* buffer, size_t bufferLength) const {
    if (buffer == nullptr || bufferLength < kLength + kHalfLength) {
        return false;
    }
    for (size_t i = 0; i < kHalfLength; ++i) {
        const uint8_t expected = static_cast<uint8_t>(buffer[kHalfLength + i] ^ buffer[i]);
        if (buffer[kLength + i] != expected) {
            return false;
        }
    }
    return true;
}
