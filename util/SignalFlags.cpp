#include "util/SignalFlags.h"

#include "util/ExclusiveSRWLock.h"

namespace quarl_util {

SignalFlags::SignalFlags() {
    InitializeSRWLock(&lock_);
    InitializeConditionVariable(&changed_);
}

void SignalFlags::set(Bits bits) {
    {
        ExclusiveSRWLock lock(lock_);
        bits_ |= bits;
    }
    // Woken after the lock is given back, so a waiter does not wake only to
    // wait for the lock. Every waiter: they may wait for different flags.
    WakeAllConditionVariable(&changed_);
}

void SignalFlags::clear(Bits bits) {
    ExclusiveSRWLock lock(lock_);
    bits_ &= ~bits;
}

SignalFlags::Bits SignalFlags::current() const {
    ExclusiveSRWLock lock(lock_);
    return bits_;
}

SignalFlags::Bits SignalFlags::waitAnyUntil(Bits mask, const Deadline& deadline) const {
    ExclusiveSRWLock lock(lock_);
    for (;;) {
        const Bits seen = bits_ & mask;
        if (seen != 0) {
            return seen;
        }
        // remainingMs is below INFINITE for every deadline of this system
        // (the longest is 0xFFFFFC18), so this never turns into an endless
        // wait. A wake without a flag, early or spurious, waits again for
        // what is left.
        const DWORD left = deadline.remainingMs();
        if (left == 0) {
            return 0;
        }
        SleepConditionVariableSRW(&changed_, &lock_, left, 0);
    }
}

}  // namespace quarl_util
