#include "ipc/OverlappedOperation.h"

OverlappedOperation::OverlappedOperation(HANDLE file)
    : file_(file), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    overlapped_.hEvent = event_.get();
}

OverlappedOperation::~OverlappedOperation() {
    cancel();
}

OverlappedOperation::Wake OverlappedOperation::wait(std::initializer_list<HANDLE> stopEvents) {
    if (stopEvents.size() > kMaxStopEvents) {
        return Wake::WaitFailed;
    }
    HANDLE objects[1 + kMaxStopEvents] = {event_.get()};
    DWORD count = 1;
    for (HANDLE stop : stopEvents) {
        objects[count++] = stop;
    }
    const DWORD result = WaitForMultipleObjects(count, objects, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0) {
        return Wake::Completed;
    }
    if (result > WAIT_OBJECT_0 && result < WAIT_OBJECT_0 + count) {
        return Wake::Stopped;
    }
    return Wake::WaitFailed;
}

bool OverlappedOperation::finish(DWORD* transferred) {
    const BOOL ok = GetOverlappedResult(file_, &overlapped_, transferred, TRUE);
    pending_ = false;
    return ok != FALSE;
}

void OverlappedOperation::cancel() {
    if (!pending_) {
        return;
    }
    const DWORD lastError = GetLastError();
    CancelIo(file_);
    // Waits for the cancelled call (ERROR_OPERATION_ABORTED), or for its result
    // if it completed in between; either way the kernel is done with it after.
    DWORD ignored = 0;
    GetOverlappedResult(file_, &overlapped_, &ignored, TRUE);
    pending_ = false;
    SetLastError(lastError);
}
