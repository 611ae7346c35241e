#include "util/KernelMutexLock.h"

#include "util/KernelWait.h"

namespace quarl_util {

KernelMutexLock::~KernelMutexLock() {
    release();
}

bool KernelMutexLock::acquire(HANDLE mutex, const Deadline& deadline) {
    release();
    if (waitForAnyUntil(&mutex, 1, deadline).signalled(0)) {
        mutex_ = mutex;
    }
    return held();
}

bool KernelMutexLock::acquireWithoutTimeout(HANDLE mutex) {
    release();
    if (waitForAnyWithoutTimeout(&mutex, 1).signalled(0)) {
        mutex_ = mutex;
    }
    return held();
}

void KernelMutexLock::release() {
    if (mutex_ != nullptr) {
        ReleaseMutex(mutex_);
        mutex_ = nullptr;
    }
}

}  // namespace quarl_util
