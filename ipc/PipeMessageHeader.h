#pragma once

#include <cstddef>
#include <cstdint>

// The header at the start of every frame. A header of length() bytes consists
// of two halves: random bytes, then those bytes XORed with the first
// length() / 2 payload bytes. The receiver checks the relation; there is no
// stored key.
//
// Thread safety: one object is used by one thread.
class PipeMessageHeader {
  public:
    PipeMessageHeader() = default;
    PipeMessageHeader(const PipeMessageHeader&) = delete;
    PipeMessageHeader& operator=(const PipeMessageHeader&) = delete;

    // Computes the header for `payload` and returns its length() bytes, owned
    // by this header and valid until the next mask or its destruction. Throws
    // quarl_util::IllegalArgumentException when the payload is shorter than
    // half the header (there is nothing to mask the second half with).
    virtual const uint8_t* mask(const uint8_t* payload, size_t payloadLength) = 0;
    // The header length in bytes.
    virtual size_t length() const = 0;
    // True when the first bytes of `buffer` (of `bufferLength` received bytes)
    // form a valid header for the payload that follows them. False for a
    // null buffer and for a buffer too short to hold the header and the
    // payload bytes it masks.
    virtual bool verify(const uint8_t* buffer, size_t bufferLength) const = 0;
    virtual ~PipeMessageHeader();
};
