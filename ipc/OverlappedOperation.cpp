#include "ipc/OverlappedOperation.h"

OverlappedOperation::OverlappedOperation(HANDLE file, HANDLE lentEvent)
    : file_(file),
      ownEvent_(lentEvent == nullptr ? CreateEventW(nullptr, TRUE, FALSE, nullptr) : nullptr),
      event_(lentEvent == nullptr ? ownEvent_.get() : lentEvent),
      // A lent event may still be signalled from its previous call. The call
      // issued with this OVERLAPPED resets it as it starts (ReadFile, WriteFile
      // and ConnectNamedPipe do so before they begin), and nothing waits on it
      // before that, so a separate ResetEvent would only cost a kernel call.
      valid_(lentEvent != nullptr || ownEvent_.isValid()) {
    overlapped_.hEvent = event_;
}

OverlappedOperation::~OverlappedOperation() {
    cancel();
}

OverlappedOperation::Wake OverlappedOperation::wait(std::initializer_list<HANDLE> stopEvents,
                                                    DWORD timeoutMs) {
    if (stopEvents.size() > kMaxStopEvents) {
        return Wake::WaitFailed;
    }
    HANDLE objects[1 + kMaxStopEvents] = {event_};
    DWORD count = 1;
    for (HANDLE stop : stopEvents) {
        objects[count++] = stop;
    }
    // One wait is enough for the time-out: WaitForMultipleObjects does not
    // wake early without a signal.
    const DWORD result = WaitForMultipleObjects(count, objects, FALSE, timeoutMs);
    if (result == WAIT_OBJECT_0) {
        return Wake::Completed;
    }
    if (result > WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count) {
        return Wake::Stopped;
    }
    if (result == WAIT_TIMEOUT) {
        return Wake::TimedOut;
    }
    return Wake::WaitFailed;
}

bool OverlappedOperation::finish(DWORD* transferred) {
    const BOOL ok = GetOverlappedResult(file_, &overlapped_, transferred, TRUE);
    pending_ = false;
    return ok != FALSE;
}

bool OverlappedOperation::cancel(DWORD* transferred) {
    if (!pending_) {
        return false;
    }
    const DWORD lastError = GetLastError();
    CancelIo(file_);
    // Waits for the cancelled call (FALSE, ERROR_OPERATION_ABORTED), or for its
    // result if it completed in between (TRUE with its count); either way the
    // kernel is done with it after.
    DWORD count = 0;
    const BOOL completed = GetOverlappedResult(file_, &overlapped_, &count, TRUE);
    pending_ = false;
    if (transferred != nullptr) {
        *transferred = completed ? count : 0;
    }
    SetLastError(lastError);
    return completed != FALSE;
}
