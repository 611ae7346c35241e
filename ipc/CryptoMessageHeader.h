#pragma once

// The masked frame header, byte by byte (R random, P the payload):
//
//   offset 0..4   R[0..4]            fresh random bytes for every frame
//   offset 5..9   R[i] XOR P[i]      i = 0..4
//   offset 10..   P                  the payload (not part of the header)
//
// A received buffer F verifies when F[10 + i] == F[5 + i] XOR F[i] for i = 0..4.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ipc/PipeMessageHeader.h"

class CryptoMessageHeader : public PipeMessageHeader {
  public:
    static constexpr size_t kLength = 10;               // header bytes in a frame
    static constexpr size_t kHalfLength = kLength / 2;  // random bytes, masked payload bytes

    // Zeroes the header and fills R from the secure random source.
    CryptoMessageHeader();
    ~CryptoMessageHeader() override;

    // A header with the given R instead of random bytes, for byte-exact tests.
    static std::unique_ptr<CryptoMessageHeader> createForTesting(
        const std::array<uint8_t, kHalfLength>& randomBytes);

    const uint8_t* mask(const uint8_t* payload, size_t payloadLength) override;
    size_t length() const override { return kLength; }
    bool verify(const uint8_t* buffer, size_t bufferLength) const override;

  private:
    std::array<uint8_t, kLength> bytes_{};  // R followed by the masked payload bytes
};
