#include "util/TimedMutexLock.h"

#include <chrono>

namespace quarl_util {

TimedMutexLock::~TimedMutexLock() {
    release();
}

bool TimedMutexLock::acquire(std::recursive_timed_mutex& mutex, const Deadline& deadline) {
    release();
    // Free at once in the common case; otherwise wait for what is left.
    if (mutex.try_lock() || mutex.try_lock_for(std::chrono::milliseconds(deadline.remainingMs()))) {
        mutex_ = &mutex;
    }
    return held();
}

bool TimedMutexLock::acquireWithoutTimeout(std::recursive_timed_mutex& mutex) {
    release();
    mutex.lock();
    mutex_ = &mutex;
    return true;
}

void TimedMutexLock::release() {
    if (mutex_ != nullptr) {
        mutex_->unlock();
        mutex_ = nullptr;
    }
}

}  // namespace quarl_util
