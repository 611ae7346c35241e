#pragma once

#include <cstdint>

#include "util/ScopedHandle.h"

namespace quarl_util {

// Any number of readers or one writer, from two unnamed mutexes and two
// manual-reset events. Every wait is unbounded. There is no writer preference:
// while readers keep arriving a writer can wait indefinitely. Readers may nest;
// a thread must never ask for the write side while it holds the read side or
// the other way round (it would wait forever).
//
// Thread safety: all operations may be called from any thread; the unlock of
// a side comes from the thread that locked it (the write mutex is owned by it).
class ReadWriteLock {
  public:
    // Creates the read mutex, the write mutex, the read event and the write
    // event, in that order. Throws Exception "Error creating read mutex",
    // "Error creating write mutex", "Error creating read event" or
    // "Error creating write event"; handles already made are closed.
    ReadWriteLock();
    ReadWriteLock(const ReadWriteLock&) = delete;
    ReadWriteLock& operator=(const ReadWriteLock&) = delete;
    virtual ~ReadWriteLock();

    void lockRead();
    void unlockRead();
    void lockWrite();
    void unlockWrite();

  private:
    int32_t readers_ = 0;      // threads holding the read side; guarded by readMutex_
    ScopedHandle readMutex_;   // guards readers_ and serialises changes of the lock
    ScopedHandle writeMutex_;  // owned by the writer while it holds the lock
    ScopedHandle readEvent_;   // signalled while no writer holds the lock
    ScopedHandle writeEvent_;  // signalled while no reader holds the lock
};

}  // namespace quarl_util
