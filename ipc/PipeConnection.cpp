#include "ipc/PipeConnection.h"

#include <utility>

#include "ipc/OverlappedOperation.h"
#include "ipc/PipeError.h"
#include "util/ExclusiveSRWLock.h"
#include "util/SharedSRWLock.h"

namespace {

// A read that failed with `error`: ERROR_MORE_DATA is the one failure that
// delivers bytes, a full buffer of them.
PipeStatus failedRead(ReceivePipeMessage& message, DWORD error) {
    const PipeStatus status = pipeStatusFromError(error);
    if (status == PipeStatus::MoreData) {
        message.setLength(message.capacity());
    }
    return status;
}

// A write that failed with `error`. A write has no "more data".
PipeStatus failedWrite(DWORD error) {
    const PipeStatus status = pipeStatusFromError(error);
    return status == PipeStatus::MoreData ? PipeStatus::Failure : status;
}

// The connection's I/O event of one direction for one call, when no other call
// has it; else none, and the call makes its own. Outlives the call's
// OverlappedOperation (declared before it), which is done with the event when
// it is destroyed.
class LentIoEvent {
  public:
    LentIoEvent(const quarl_util::ScopedHandle& event, std::atomic<bool>& taken) {
        if (event.isValid() && !taken.exchange(true, std::memory_order_acquire)) {
            event_ = event.get();
            taken_ = &taken;
        }
    }
    LentIoEvent(const LentIoEvent&) = delete;
    LentIoEvent& operator=(const LentIoEvent&) = delete;
    ~LentIoEvent() {
        if (taken_ != nullptr) {
            taken_->store(false, std::memory_order_release);
        }
    }
    // Null when another call has the event.
    HANDLE get() const { return event_; }

  private:
    HANDLE event_ = nullptr;
    std::atomic<bool>* taken_ = nullptr;
};

}  // namespace

PipeConnection::PipeConnection()
    : readStopEvent_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      writeStopEvent_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      disconnectEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      readIoEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      writeIoEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

PipeConnection::~PipeConnection() = default;

void PipeConnection::attach(quarl_util::ScopedHandle pipe) {
    quarl_util::ExclusiveSRWLock lock(pipeLock_);
    ResetEvent(readStopEvent_.get());
    ResetEvent(writeStopEvent_.get());
    ResetEvent(disconnectEvent_.get());
    pipe_ = std::move(pipe);
}

PipeStatus PipeConnection::disconnect() {
    SetEvent(readStopEvent_.get());
    SetEvent(writeStopEvent_.get());
    // The stop events release one call each; this one releases all, also
    // concurrent writers, so that the exclusive lock below is granted.
    SetEvent(disconnectEvent_.get());
    quarl_util::ExclusiveSRWLock lock(pipeLock_);
    if (!pipe_.isValid()) {
        return PipeStatus::Failure;
    }
    return pipe_.reset() ? PipeStatus::Success : PipeStatus::Failure;
}

bool PipeConnection::withPipe(const std::function<bool(HANDLE pipe)>& use) const {
    quarl_util::SharedSRWLock lock(pipeLock_);
    return pipe_.isValid() && use(pipe_.get());
}

bool PipeConnection::isConnected() const {
    quarl_util::SharedSRWLock lock(pipeLock_);
    return pipe_.isValid();
}

PipeStatus PipeConnection::read(ReceivePipeMessage& message) {
    quarl_util::SharedSRWLock lock(pipeLock_);
    if (!pipe_.isValid()) {
        return PipeStatus::Failure;
    }
    const LentIoEvent event(readIoEvent_, readIoEventTaken_);
    OverlappedOperation operation(pipe_.get(), event.get());
    if (!operation.isValid()) {
        return PipeStatus::Failure;
    }
    DWORD count = 0;
    if (ReadFile(pipe_.get(), message.buffer(), static_cast<DWORD>(message.capacity()), &count,
                 operation.overlapped())) {
        // Immediate success: the whole message, or its last part, was queued.
        message.setLength(count);
        return PipeStatus::Success;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
        // Immediate failure, including ERROR_MORE_DATA: a queued message that
        // does not fit filled the buffer and continues.
        return failedRead(message, error);
    }
    // ERROR_IO_PENDING: nothing was queued; wait for a message or a stop.
    operation.setPending();
    switch (operation.wait({readStopEvent_.get(), disconnectEvent_.get()})) {
        case OverlappedOperation::Wake::Completed:
            if (operation.finish(&count)) {
                message.setLength(count);
                return PipeStatus::Success;
            }
            // Completed with an error; ERROR_MORE_DATA as above.
            return failedRead(message, GetLastError());
        case OverlappedOperation::Wake::Stopped:
            operation.cancel();
            return PipeStatus::Stopped;
        case OverlappedOperation::Wake::TimedOut:  // not given one: a read waits for the next
                                                   // message
        case OverlappedOperation::Wake::WaitFailed:
            break;
    }
    operation.cancel();
    return PipeStatus::Failure;
}

PipeStatus PipeConnection::write(const SendPipeMessage& frame, DWORD timeoutMs) {
    return writeBytes(frame.data(), frame.length(), timeoutMs);
}

bool PipeConnection::impersonatePipeClient() const {
    quarl_util::SharedSRWLock lock(pipeLock_);
    if (!pipe_.isValid()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return ImpersonateNamedPipeClient(pipe_.get()) != FALSE;
}

PipeStatus PipeConnection::writeBytes(const uint8_t* data, size_t size, DWORD timeoutMs) {
    quarl_util::SharedSRWLock lock(pipeLock_);
    if (!pipe_.isValid()) {
        return PipeStatus::Failure;
    }
    const LentIoEvent event(writeIoEvent_, writeIoEventTaken_);
    OverlappedOperation operation(pipe_.get(), event.get());
    if (!operation.isValid()) {
        return PipeStatus::Failure;
    }
    if (size > MAXDWORD) {
        return PipeStatus::Failure;
    }
    const DWORD length = static_cast<DWORD>(size);
    DWORD count = 0;
    if (WriteFile(pipe_.get(), data, length, &count, operation.overlapped())) {
        // Immediate success: the pipe took the message; a short count is a failure.
        return count == length ? PipeStatus::Success : PipeStatus::Failure;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
        // Immediate failure.
        return failedWrite(error);
    }
    // ERROR_IO_PENDING: the pipe's buffer is full; wait for the reader, a stop
    // or the time-out.
    operation.setPending();
    PipeStatus interrupted = PipeStatus::Failure;
    switch (operation.wait({writeStopEvent_.get(), disconnectEvent_.get()}, timeoutMs)) {
        case OverlappedOperation::Wake::Completed:
            if (operation.finish(&count)) {
                return count == length ? PipeStatus::Success : PipeStatus::Failure;
            }
            return failedWrite(GetLastError());
        case OverlappedOperation::Wake::Stopped:
            interrupted = PipeStatus::Stopped;
            break;
        case OverlappedOperation::Wake::TimedOut:
            interrupted = PipeStatus::TimedOut;
            break;
        case OverlappedOperation::Wake::WaitFailed:
            break;
    }
    // The write may have completed between the wait and the cancel: then the
    // other end has the whole message, and reporting a failure would be wrong.
    if (operation.cancel(&count) && count == length) {
        return PipeStatus::Success;
    }
    return interrupted;
}

PipeStatus PipeConnection::stopRead() {
    return SetEvent(readStopEvent_.get()) ? PipeStatus::Success : PipeStatus::Failure;
}

PipeStatus PipeConnection::stopWrite() {
    return SetEvent(writeStopEvent_.get()) ? PipeStatus::Success : PipeStatus::Failure;
}
