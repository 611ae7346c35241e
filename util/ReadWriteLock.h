#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "util/ScopedHandle.h"

namespace quarl_util {

// Any number of readers or one writer, from two unnamed mutexes and two
// manual-reset events. Every wait is unbounded. There is no writer preference:
// while readers keep arriving a writer can wait indefinitely. Readers may nest;
// a thread must never ask for the write side while it holds the read side or
// the other way round (it would wait forever).
//
// Beside the kernel read side (lockRead), acquireRead takes the read side
// without any kernel call while no writer waits for or holds the lock (a
// count in the process, which a writer waits to see at zero before it takes
// the kernel objects); otherwise it is lockRead. Both kinds of reader nest,
// also with each other, and a writer waits for both; readers that arrive while
// a writer waits still get in, as with lockRead alone.
//
// Thread safety: all operations may be called from any thread; the unlock of
// a side comes from the thread that locked it (the write mutex is owned by it).
class ReadWriteLock {
  public:
    // How acquireRead took the read side; releaseRead needs it back.
    enum class ReadPath { InProcess, Kernel };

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

    // The read side, in the process while no writer is about, else through
    // lockRead. Give the result to releaseRead on the same thread.
    ReadPath acquireRead();
    void releaseRead(ReadPath path);

  private:
    // inProcess_: readers holding the side in the process in the low 16 bits,
    // writers waiting for or holding the lock above them.
    static constexpr uint32_t kReaderMask = 0xFFFFu;
    static constexpr uint32_t kWriterUnit = 0x10000u;
    std::atomic<uint32_t> inProcess_{0};
    std::mutex drainLock_;             // with drained_: a writer waits for the count
    std::condition_variable drained_;  // notified when the last such reader leaves

    int32_t readers_ = 0;      // threads holding the read side; guarded by readMutex_
    ScopedHandle readMutex_;   // guards readers_ and serialises changes of the lock
    ScopedHandle writeMutex_;  // owned by the writer while it holds the lock
    ScopedHandle readEvent_;   // signalled while no writer holds the lock
    ScopedHandle writeEvent_;  // signalled while no reader holds the lock
};

}  // namespace quarl_util
