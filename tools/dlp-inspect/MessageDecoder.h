#pragma once

// What the decoder reads, byte by byte (all numbers big-endian):
//
//   a frame, one pipe message (no length field; it ends where the input ends)
//     0   5   R[0..4]            random bytes
//     5   5   R[i] XOR P[i]      so a frame is valid when F[10+i] == F[5+i] XOR F[i]
//     10  n   P                  the payload: a marshalled envelope
//
//   a marshalled object (the envelope, or any message on its own)
//     0   2   type code          321 for the envelope
//     2   4   lower bound        -1 at top level
//     6   4   upper bound        -1 at top level
//     10  4   version
//     14  4   length             bytes after this field up to the object's end
//     18      attributes; the envelope's is the message as a nested object, or
//             the absent-object code 00 37

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "marshalling/MarshallableTypeRegistrar.h"
#include "tools/dlp-inspect/InspectError.h"

namespace quarl_inspect {

// Decodes frames and marshalled objects into the system's model text (the
// describe output), naming the offset where decoding failed otherwise. Never
// throws for bad input. Stateless apart from the registrar, which it does not
// own; any thread may call it.
class MessageDecoder {
  public:
    struct Result {
        bool ok = false;
        std::string modelText;           // UTF-8, control characters escaped
        std::vector<std::string> notes;  // things worth saying that are no failure
        InspectError error;              // set when !ok
    };

    explicit MessageDecoder(
        const quarl_communication_dataflow::MarshallableTypeRegistrar& registrar);

    // Checks the frame's 10-byte header against the payload, then decodes the
    // payload. Offsets count from the frame's first byte.
    Result decodeFrame(const std::vector<uint8_t>& frame) const;

    // Decodes one marshalled object: an envelope (type code 321), or any other
    // registered class, as a top-level object. Offsets count from its first
    // byte.
    Result decodeObject(const std::vector<uint8_t>& bytes) const;

  private:
    // Decodes bytes[start..] and reports offsets relative to bytes[0].
    Result decodeAt(const std::vector<uint8_t>& bytes, size_t start) const;

    const quarl_communication_dataflow::MarshallableTypeRegistrar& registrar_;
};

}  // namespace quarl_inspect
