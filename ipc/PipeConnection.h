#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>

#include "ipc/PipeStatus.h"
#include "ipc/ReceivePipeMessage.h"
#include "ipc/SendPipeMessage.h"
#include "util/ScopedHandle.h"

// One end of a message-mode named pipe opened for overlapped I/O: reads and
// writes whole frames as pipe messages. Every read and every write can be
// interrupted from another thread through the stop event of its direction. A
// write also ends when its time-out passes (a peer that stops reading cannot
// hold the writer for ever); reads have no time-out, since waiting for the
// next message is their normal state. Every result is a status, nothing throws.
//
// The stop events are auto-reset: one stopRead releases one waiting read, and a
// stop given while no read waits stays pending and ends, at once, the next read
// that has to wait (likewise for writes). disconnect ends every operation that
// is blocked in either direction with Stopped, waits until they have left, and
// then closes the pipe; afterwards read and write return Failure at once.
//
// The I/O events live as long as the object: one for reads and one for
// writes, each lent to one call of its direction at a time (a writer that
// finds the write event taken by another writer makes an event of its own),
// and reset by each call as it starts its I/O.
//
// Ownership: the object owns the pipe handle and its events; its destructor
// closes the pipe if the owner has not disconnected. Neither copyable nor
// movable: blocked operations on other threads use its events and handle.
//
// Thread safety: one thread may be blocked in read while others call write,
// stopRead, stopWrite, isConnected and disconnect. Concurrent writes are each
// one whole pipe message; their order is the callers' concern.
class PipeConnection {
  public:
    PipeConnection(const PipeConnection&) = delete;
    PipeConnection& operator=(const PipeConnection&) = delete;

    // Opens the pipe at the full path ("\\.\pipe\" and the name).
    virtual PipeStatus connect(const std::wstring& path) = 0;
    // Ends blocked operations (as stopRead and stopWrite do), closes the pipe
    // and marks it closed. Success when the pipe was closed; Failure when closing
    // failed or no pipe was open. The pipe is closed afterwards in every case.
    virtual PipeStatus disconnect();
    // True while the pipe is open on this side; a pipe broken by the other end
    // still counts as connected until disconnect.
    virtual bool isConnected() const;
    virtual ~PipeConnection();

    // Reads one pipe message, or its next part, into `message` and sets its
    // received count. Success: the message or its last part; MoreData: the
    // buffer is full and the message continues; Disconnected; Stopped; Failure.
    // When it returns, the kernel no longer writes into the message's buffer.
    PipeStatus read(ReceivePipeMessage& message);
    // Writes the whole frame as one pipe message, waiting at most `timeoutMs`
    // for the other end to take it. Success only when every byte was written
    // (also when the write completed just as the time-out or a stop came);
    // Disconnected; Stopped; TimedOut; Failure. After Stopped or TimedOut the
    // write was cancelled and the other end may hold part of the message, so
    // the owner closes the pipe as broken.
    PipeStatus write(const SendPipeMessage& frame, DWORD timeoutMs);
    // The same without a time-out: only a stop or disconnect ends it. For
    // server ends whose owner stops them; the IPC client never uses it.
    PipeStatus write(const SendPipeMessage& frame) { return write(frame, INFINITE); }
    // Writes `length` bytes as one pipe message, as write does a frame: for
    // protocols whose messages carry no frame header.
    PipeStatus writeBytes(const uint8_t* data, size_t length, DWORD timeoutMs);
    // Signal the stop event of one direction: Success, or Failure when
    // signalling failed.
    PipeStatus stopRead();
    PipeStatus stopWrite();

  protected:
    // Creates the two stop events (auto-reset, not signalled), the disconnect
    // event and the two I/O events. If a stop or the disconnect event cannot be
    // made, every later wait fails with Failure; without an I/O event each call
    // makes its own.
    PipeConnection();
    // Installs an open pipe handle (from connect or from a server's accept) and
    // clears any stop left over from before.
    void attach(quarl_util::ScopedHandle pipe);
    // ImpersonateNamedPipeClient on the pipe, for a server end: the calling
    // thread takes the client's identity until it calls RevertToSelf. False
    // (GetLastError kept) when it fails or no pipe is open.
    bool impersonatePipeClient() const;
    // Calls `use` with the open pipe handle, which cannot close meanwhile
    // (disconnect waits); false without calling it when no pipe is open.
    bool withPipe(const std::function<bool(HANDLE pipe)>& use) const;

  private:
    // Shared by read, write and isConnected for their whole call; exclusive by
    // attach and disconnect, so the handle never closes under a pending call.
    // An SRW lock, never std::shared_mutex, which leaks two semaphores per
    // connection with this toolchain.
    mutable SRWLOCK pipeLock_ = SRWLOCK_INIT;
    quarl_util::ScopedHandle pipe_;            // the pipe; invalid while not connected
    quarl_util::ScopedHandle readStopEvent_;   // auto-reset: stops one read
    quarl_util::ScopedHandle writeStopEvent_;  // auto-reset: stops one write
    quarl_util::ScopedHandle
        disconnectEvent_;  // manual-reset: stops every call while disconnecting
    // Manual-reset, signalled by the kernel when the call using it completes;
    // the flag is set while a call has it.
    quarl_util::ScopedHandle readIoEvent_;
    std::atomic<bool> readIoEventTaken_{false};
    quarl_util::ScopedHandle writeIoEvent_;
    std::atomic<bool> writeIoEventTaken_{false};
};
