#pragma once

#include <windows.h>

namespace quarl_util {

// Holds a Win32 SRW lock exclusively for its scope.
class ExclusiveSRWLock {
  public:
    explicit ExclusiveSRWLock(SRWLOCK& lock) : lock_(lock) { AcquireSRWLockExclusive(&lock_); }
    ~ExclusiveSRWLock() { ReleaseSRWLockExclusive(&lock_); }
    ExclusiveSRWLock(const ExclusiveSRWLock&) = delete;
    ExclusiveSRWLock& operator=(const ExclusiveSRWLock&) = delete;

  private:
    SRWLOCK& lock_;
};

}  // namespace quarl_util
