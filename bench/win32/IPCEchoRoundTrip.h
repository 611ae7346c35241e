#pragma once

#include <cstddef>

namespace quarl_bench {

// Nanoseconds per round trip of one small message through IPCClient to an
// echoing peer in the same process (the whole stack: envelope, marshalling,
// framing, overlapped pipe I/O, the listener thread and its dispatch), over
// `roundTrips` round trips after a warm-up of a tenth of them. Sets
// `frameBytes` to the size of the message's frame. Exits the program when the
// peer does not start or an echo does not come. The measured loop lies between
// the trace marks "quarl-bench-ipc-begin" and "quarl-bench-ipc-end".
double ipcClientRoundTripNs(int roundTrips, size_t* frameBytes);

// The floor to set that against: nanoseconds per bare WriteFile/ReadFile
// ping-pong of `frameBytes` bytes on a message-mode pipe to an echoing thread
// of this process, over `roundTrips` round trips after the same warm-up.
// Exits the program when the pipe cannot be made or a round trip fails. The
// measured loop lies between the trace marks "quarl-bench-bare-begin" and
// "quarl-bench-bare-end".
double barePipeRoundTripNs(int roundTrips, size_t frameBytes);

}  // namespace quarl_bench
