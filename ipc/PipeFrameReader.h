#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ipc/PipeConnection.h"
#include "ipc/PipeStatus.h"

// Reads one whole pipe message, one frame, in reads of a fixed size. The
// header is verified and removed on the first read of a pipe message only;
// every later read of the same message is payload, taken whole (so a later
// read that happens to look like a header is not mistaken for one).
class PipeFrameReader {
  public:
    static constexpr size_t kReadBytes = 2048;

    struct Frame {
        std::vector<uint8_t> payload;  // without the header when valid
        bool valid = false;            // the first read passed verification
    };

    // Success: the whole message is in `frame`. Any other status is the
    // status of the read that ended it (Stopped, Disconnected, Failure).
    static PipeStatus read(PipeConnection& pipe, Frame& frame);
};
