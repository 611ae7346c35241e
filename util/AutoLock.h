#pragma once

namespace quarl_util {

class CriticalSection;

// Holds a CriticalSection, which it does not own, for its whole lifetime:
// enters it on construction and leaves it on destruction; there is no early
// unlock. Used on one thread only (the one that entered).
class AutoLock {
  public:
    explicit AutoLock(CriticalSection* section);
    AutoLock(const AutoLock&) = delete;
    AutoLock& operator=(const AutoLock&) = delete;
    virtual ~AutoLock();

  private:
    CriticalSection* section_;  // not owned; outlives this lock
};

}  // namespace quarl_util
