#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace quarl_bench {

// Nanoseconds per round trip of one small message through IPCClient to an
// echoing peer in the same process (the whole stack: envelope, marshalling,
// framing, overlapped pipe I/O, the listener thread and its dispatch), over
// `roundTrips` round trips after a warm-up of a tenth of them. Sets
// `frameBytes` to the size of the message's frame. Exits the program when the
// peer does not start or an echo does not come. The measured loop lies between
// the trace marks "quarl-bench-ipc-begin" and "quarl-bench-ipc-end".
double ipcClientRoundTripNs(int roundTrips, size_t* frameBytes);

// The floors to set that against: one message of `requestBytes` sent on a
// message-mode pipe to a peer thread of this process, which reads it and
// answers with `answerBytes` bytes (none when 0). A sequence of them is one
// pass; the floors run `passes` passes after a warm-up of a tenth of them and
// return nanoseconds per pass. They exit the program when the pipe cannot be
// made or a message fails.
struct Exchange {
    size_t requestBytes;
    size_t answerBytes;
    // What the peer does between reading the request and answering (none
    // when empty), on its own thread: the work an agent cannot skip.
    std::function<void()> peerWork = {};
    // What the client does before it sends the request (none when empty):
    // the work a client cannot skip.
    std::function<void()> clientWork = {};
};

// How the floor's client waits for an answer.
enum class FloorClient {
    // Synchronous WriteFile, then ReadFile on the same thread. Its measured
    // loop lies between the trace marks "quarl-bench-bare-begin" and
    // "quarl-bench-bare-end".
    kSynchronous,
    // As a client with a listener thread is built (IPCClient): the handle is
    // overlapped, a reader thread always keeps the answer's read posted and
    // hands each answer to the sending thread in the process (SignalFlags).
    // Marks "quarl-bench-posted-begin" and "quarl-bench-posted-end".
    kPostedRead,
};

double bareExchangesNs(const std::vector<Exchange>& pass, int passes, FloorClient client);

// The IPC round trip's floors: one message of `frameBytes` echoed.
double barePipeRoundTripNs(int roundTrips, size_t frameBytes);
double postedReadRoundTripNs(int roundTrips, size_t frameBytes);

}  // namespace quarl_bench
