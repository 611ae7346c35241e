#pragma once

#include <windows.h>

namespace quarl_util {

// A Windows critical section: recursive for the thread that holds it, no
// time-out. Locked and unlocked only through AutoLock. Neither copyable nor
// movable: the kernel keeps pointers into the CRITICAL_SECTION while it is in use.
class CriticalSection {
  public:
    CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    virtual ~CriticalSection();

  private:
    friend class AutoLock;
    void enter();
    void leave();

    CRITICAL_SECTION section_;
};

}  // namespace quarl_util
