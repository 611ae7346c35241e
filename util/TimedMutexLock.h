#pragma once

#include <mutex>

#include "util/Deadline.h"

namespace quarl_util {

// Ownership of an in-process recursive mutex for one scope, with the shape of
// KernelMutexLock: acquire waits for it until a deadline, the destructor (or
// release) gives it back. Like a Windows mutex it belongs to the thread that
// acquired it and may be acquired again by that thread; unlike one it costs
// no kernel call while nobody else holds it. The mutex is not owned. Neither
// copyable nor movable: it stands for a held lock on this thread.
class TimedMutexLock {
  public:
    TimedMutexLock() = default;
    TimedMutexLock(const TimedMutexLock&) = delete;
    TimedMutexLock& operator=(const TimedMutexLock&) = delete;
    ~TimedMutexLock();

    // Waits for `mutex` until `deadline`; true when it is held now.
    bool acquire(std::recursive_timed_mutex& mutex, const Deadline& deadline);
    // Waits without a time-out; true when it is held now.
    bool acquireWithoutTimeout(std::recursive_timed_mutex& mutex);
    // Gives the mutex back early; nothing when it is not held.
    void release();
    bool held() const { return mutex_ != nullptr; }

  private:
    std::recursive_timed_mutex* mutex_ = nullptr;  // held, not owned; nullptr when not held
};

}  // namespace quarl_util
