#pragma once

#include <windows.h>

#include <cstddef>
#include <initializer_list>

#include "util/ScopedHandle.h"

// One overlapped call on a handle (ReadFile, WriteFile, ConnectNamedPipe): its
// OVERLAPPED structure and the manual-reset event the kernel signals when the
// call completes. The event is either made for the call and closed with it, or
// lent by the caller for this one call (a handle keeps one per direction, since
// creating and closing an event costs two kernel calls). The call issued with
// the OVERLAPPED resets the event as it starts, so a lent event left signalled
// by its previous call never ends a wait early. Neither copyable nor movable:
// the kernel writes into the OVERLAPPED by address while the call is pending.
// Destroying it while the call is still pending cancels the call and waits for
// it first, so the OVERLAPPED, the event and the caller's buffer are never in
// use after the destructor.
//
// Thread safety: made, used and destroyed by the thread that issues the call
// (CancelIo cancels only the calling thread's I/O). A lent event serves one
// call at a time: nobody else waits on it or lends it out until this object
// is destroyed.
class OverlappedOperation {
  public:
    // How a wait for the call ended.
    enum class Wake {
        Completed,   // the call completed (successfully or not)
        Stopped,     // a stop event was signalled first
        TimedOut,    // the time-out passed first
        WaitFailed,  // the wait itself failed
    };

    // `file` is not owned and must stay open while the call is pending. With
    // `lentEvent` null the call gets an event of its own; otherwise it uses
    // that manual-reset event (not owned).
    explicit OverlappedOperation(HANDLE file, HANDLE lentEvent = nullptr);
    OverlappedOperation(const OverlappedOperation&) = delete;
    OverlappedOperation& operator=(const OverlappedOperation&) = delete;
    ~OverlappedOperation();

    // False when the event could not be created; the call must not be issued.
    bool isValid() const { return valid_; }
    OVERLAPPED* overlapped() { return &overlapped_; }

    // The call returned ERROR_IO_PENDING: the kernel now uses the OVERLAPPED.
    void setPending() { pending_ = true; }
    // Waits for the call's event or any of the (at most kMaxStopEvents) stop
    // events, for at most `timeoutMs` (INFINITE: no time-out). Completion wins
    // when several are signalled. A null stop event makes the wait fail.
    static constexpr size_t kMaxStopEvents = 2;
    Wake wait(std::initializer_list<HANDLE> stopEvents, DWORD timeoutMs = INFINITE);
    // After Completed: the call's result (GetOverlappedResult with wait). False
    // on failure, with the call's error in GetLastError.
    bool finish(DWORD* transferred);
    // Cancels the pending call and waits until the kernel is done with it.
    // True when the call completed successfully all the same (it finished
    // between the wait and the cancel), with its count in `transferred` when
    // given; false when it was cancelled, failed or was not pending.
    // GetLastError is kept.
    bool cancel(DWORD* transferred = nullptr);

  private:
    HANDLE file_;                        // not owned
    quarl_util::ScopedHandle ownEvent_;  // the call's own event, when none was lent
    HANDLE event_;  // manual-reset, signalled by the kernel at completion; own or lent
    bool valid_;    // event_ is usable: lent, or created
    OVERLAPPED overlapped_{};
    bool pending_ = false;  // the kernel may still write into overlapped_
};
