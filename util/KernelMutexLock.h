#pragma once

#include <windows.h>

#include "util/Deadline.h"

namespace quarl_util {

// Ownership of a Windows mutex for one scope: acquire waits for it, the
// destructor (or release) gives it back. A Windows mutex belongs to the
// thread that acquired it, so one lock object is used by one thread only.
// The mutex handle is not owned. Neither copyable nor movable: it stands for
// a held lock on this thread.
class KernelMutexLock {
  public:
    KernelMutexLock() = default;
    KernelMutexLock(const KernelMutexLock&) = delete;
    KernelMutexLock& operator=(const KernelMutexLock&) = delete;
    ~KernelMutexLock();

    // Waits for `mutex` until `deadline`; true when it is held now.
    bool acquire(HANDLE mutex, const Deadline& deadline);
    // Waits without a time-out; false only when the wait fails.
    bool acquireWithoutTimeout(HANDLE mutex);
    // Gives the mutex back early; nothing when it is not held.
    void release();
    bool held() const { return mutex_ != nullptr; }

  private:
    HANDLE mutex_ = nullptr;  // held, not owned; nullptr when not held
};

}  // namespace quarl_util
