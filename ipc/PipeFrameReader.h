#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ipc/FrameBudget.h"
#include "ipc/PipeConnection.h"
#include "ipc/PipeStatus.h"

// Reads one whole pipe message, one frame, in reads of a fixed size. The
// header is verified and removed on the first read of a pipe message only;
// every later read of the same message is payload, taken whole (so a later
// read that happens to look like a header is not mistaken for one).
//
// A plain pipe message (Framing::kPlain: a protocol whose messages carry no
// header, such as the browsers' Content Analysis) is kept whole from its
// first byte.
//
// Only frames that verify and fit under the cap are kept. Any other pipe
// message is read through to its end into one small scratch buffer and
// dropped, so that a peer can neither make this side hold more than the cap
// nor lose the start of the next frame.
class PipeFrameReader {
  public:
    static constexpr size_t kReadBytes = 2048;
    // The longest pipe message, header included, that is kept. The largest
    // legitimate message is a few hundred KB; anything longer is dropped.
    static constexpr size_t kMaxFrameBytes = 16 * 1024 * 1024;
    // The scratch buffer that a dropped message is read through.
    static constexpr size_t kDiscardReadBytes = 64 * 1024;

    enum class Framing {
        kMasked,  // the frame opens with a CryptoMessageHeader, verified and removed
        kPlain,   // the whole pipe message is the payload
    };

    struct Frame {
        std::vector<uint8_t> payload;  // without the header; empty unless valid
        bool valid = false;            // the first read verified and the frame was kept
        bool tooLong = false;          // longer than the cap: read through and dropped
        size_t length = 0;             // bytes of the whole pipe message, header included
        bool overBudget = false;       // the budget had no room for it: read through and dropped
        FrameBudget::Hold hold;        // what the kept payload is charged, while it is kept
    };

    // Success: the whole message was read (kept in `frame` when valid). Any
    // other status is the status of the read that ended it (Stopped,
    // Disconnected, Failure); `frame` then holds nothing. `maxFrameBytes` is
    // the cap (kMaxFrameBytes unless a test makes it smaller); `budget`
    // (optional) is charged for the payload kept.
    static PipeStatus read(PipeConnection& pipe, Frame& frame,
                           size_t maxFrameBytes = kMaxFrameBytes,
                           Framing framing = Framing::kMasked, FrameBudget* budget = nullptr);
};
