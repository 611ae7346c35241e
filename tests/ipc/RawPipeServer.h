#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/IPCMessageMarshallable.h"
#include "util/ScopedHandle.h"

namespace quarl_test {

// A server end for tests that the scriptable peer cannot play: one pipe
// instance created directly with CreateNamedPipeW, with zero-size buffers, so
// that a client's write completes only when this side reads it. It accepts one
// client, reads `reads` messages, writes `frames` in order, and from then on
// never reads again: a peer that stalls. Writing a 400 MB frame from one
// buffer is what it is also for.
//
// The pipe is created with owner BUILTIN\Administrators and a DACL for SYSTEM
// and Administrators, as a real agent's pipe is (Wine checks neither on open).
//
// Threads: one thread serves the client; stop and the destructor end its
// pending I/O and join it. Every operation may be called from any thread.
class RawPipeServer {
  public:
    struct Script {
        size_t reads = 0;                          // messages read before the stall
        std::vector<std::vector<uint8_t>> frames;  // written, in order, after those reads
    };

    // `pipeName` is the name under "\\.\pipe\".
    RawPipeServer(std::wstring pipeName, Script script);
    RawPipeServer(const RawPipeServer&) = delete;
    RawPipeServer& operator=(const RawPipeServer&) = delete;
    ~RawPipeServer();

    // Creates the pipe and starts serving; false when the pipe could not be made.
    bool start();
    // Ends pending I/O, closes the pipe and joins the thread.
    void stop();

    // True once `count` messages were read whole (the count of the script at most).
    bool waitForReads(size_t count, DWORD timeoutMs);
    // True once every frame of the script was written (the client took them).
    bool waitForFramesWritten(DWORD timeoutMs);
    size_t reads() const;
    // True once a client's write is waiting in the pipe for this side to
    // read it (PeekNamedPipe sees its bytes): the client is blocked in that
    // write.
    bool waitForPendingWrite(DWORD timeoutMs) const;

    // The bytes of one frame for `message`, as IPCClient would send it.
    static std::vector<uint8_t> frameOf(std::unique_ptr<IPCMessageMarshallable> message);

  private:
    void serve();
    // One overlapped call on the pipe, waited for until it completes or stop.
    bool finish(BOOL started, OVERLAPPED& overlapped, DWORD* count);

    const std::wstring path_;
    const Script script_;
    quarl_util::ScopedHandle pipe_;
    quarl_util::ScopedHandle stopEvent_;  // manual-reset: end everything
    std::thread thread_;

    mutable std::mutex lock_;
    std::condition_variable changed_;
    size_t reads_ = 0;            // guarded by lock_
    bool framesWritten_ = false;  // guarded by lock_
};

}  // namespace quarl_test
