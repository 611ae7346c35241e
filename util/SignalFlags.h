#pragma once

#include <windows.h>

#include <cstdint>

#include "util/Deadline.h"

namespace quarl_util {

// A few flags that the threads of one process set, clear and wait for, like
// manual-reset events that live only in the process: a flag stays set until
// it is cleared, and setting it wakes every thread that waits for it, also
// one that starts its wait after the flag was set. A wait names several flags
// and ends as soon as one of them is set.
//
// Built on a Win32 SRW lock and condition variable rather than kernel events:
// neither costs a kernel call, and under Wine neither is a wineserver request,
// so a thread that hands a result to a waiting one pays no system call for
// the hand-off itself. (std::condition_variable is not used: in this
// toolchain it is built on kernel semaphores.)
//
// Threads: every operation may be called from any thread of the process. The
// lock is held only inside these operations and nothing is called under it,
// so it is the innermost lock of whoever uses it. Neither copyable nor
// movable (waiters hold its address).
class SignalFlags {
  public:
    using Bits = uint32_t;

    SignalFlags();
    SignalFlags(const SignalFlags&) = delete;
    SignalFlags& operator=(const SignalFlags&) = delete;

    // Sets `bits` and wakes every waiter.
    void set(Bits bits);
    // Clears `bits`; a waiter that has not seen them set waits on.
    void clear(Bits bits);
    // The flags that are set now.
    Bits current() const;

    // Waits until one of the flags in `mask` is set or `deadline` passes, and
    // returns which of them are set (all that are, not only the first);
    // 0 when the deadline passed first. A flag already set returns at once,
    // without waiting.
    Bits waitAnyUntil(Bits mask, const Deadline& deadline) const;

  private:
    mutable SRWLOCK lock_;
    mutable CONDITION_VARIABLE changed_;  // a flag was set
    Bits bits_ = 0;                       // guarded by lock_
};

}  // namespace quarl_util
