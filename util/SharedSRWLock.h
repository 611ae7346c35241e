#pragma once

#include <windows.h>

namespace quarl_util {

// Holds a Win32 SRW lock shared for its scope; ExclusiveSRWLock is its
// writer. An SRW lock needs no kernel object, so unlike std::shared_mutex
// with this toolchain (whose winpthreads implementation leaves two
// semaphores behind for every lock that was ever taken) it can be made and
// destroyed once per connection without leaking handles.
class SharedSRWLock {
  public:
    explicit SharedSRWLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockShared(&lock_); }
    ~SharedSRWLock() { ReleaseSRWLockShared(&lock_); }
    SharedSRWLock(const SharedSRWLock&) = delete;
    SharedSRWLock& operator=(const SharedSRWLock&) = delete;

  private:
    SRWLOCK& lock_;
};

}  // namespace quarl_util
