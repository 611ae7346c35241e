#include "util/ReadWriteLock.h"

#include "util/Exception.h"

namespace quarl_util {

namespace {

ScopedHandle createOrThrow(HANDLE handle, const wchar_t* message) {
    ScopedHandle owner(handle);
    if (!owner.isValid()) {
        throw Exception(message);
    }
    return owner;
}

}  // namespace

// Members constructed before a throw are destroyed, which closes their handles.
ReadWriteLock::ReadWriteLock()
    : readMutex_(
          createOrThrow(CreateMutexW(nullptr, FALSE, nullptr), L"Error creating read mutex")),
      writeMutex_(
          createOrThrow(CreateMutexW(nullptr, FALSE, nullptr), L"Error creating write mutex")),
      readEvent_(
          createOrThrow(CreateEventW(nullptr, TRUE, TRUE, nullptr), L"Error creating read event")),
      writeEvent_(createOrThrow(CreateEventW(nullptr, TRUE, TRUE, nullptr),
                                L"Error creating write event")) {}

ReadWriteLock::~ReadWriteLock() = default;

void ReadWriteLock::lockRead() {
    HANDLE objects[] = {readMutex_.get(), readEvent_.get()};
    WaitForMultipleObjects(2, objects, TRUE, INFINITE);
    if (++readers_ == 1) {
        ResetEvent(writeEvent_.get());
    }
    ReleaseMutex(readMutex_.get());
}

void ReadWriteLock::unlockRead() {
    WaitForSingleObject(readMutex_.get(), INFINITE);
    if (--readers_ == 0) {
        SetEvent(writeEvent_.get());
    }
    ReleaseMutex(readMutex_.get());
}

void ReadWriteLock::lockWrite() {
    // From here on new readers take the kernel path; wait for the ones that
    // hold the side in the process to leave. Readers arriving meanwhile get
    // in through the kernel objects: a writer is not preferred.
    inProcess_.fetch_add(kWriterUnit);
    {
        std::unique_lock<std::mutex> lock(drainLock_);
        drained_.wait(lock, [this] { return (inProcess_.load() & kReaderMask) == 0; });
    }
    HANDLE objects[] = {readMutex_.get(), writeMutex_.get(), writeEvent_.get()};
    WaitForMultipleObjects(3, objects, TRUE, INFINITE);
    ResetEvent(readEvent_.get());
    ReleaseMutex(readMutex_.get());
}

void ReadWriteLock::unlockWrite() {
    WaitForSingleObject(readMutex_.get(), INFINITE);
    ReleaseMutex(writeMutex_.get());
    SetEvent(writeEvent_.get());
    SetEvent(readEvent_.get());
    ReleaseMutex(readMutex_.get());
    inProcess_.fetch_sub(kWriterUnit);
}

ReadWriteLock::ReadPath ReadWriteLock::acquireRead() {
    uint32_t state = inProcess_.load();
    // A full count also takes the kernel path rather than overflow.
    while (state < kWriterUnit && (state & kReaderMask) != kReaderMask) {
        if (inProcess_.compare_exchange_weak(state, state + 1)) {
            return ReadPath::InProcess;
        }
    }
    lockRead();
    return ReadPath::Kernel;
}

void ReadWriteLock::releaseRead(ReadPath path) {
    if (path == ReadPath::Kernel) {
        unlockRead();
        return;
    }
    const uint32_t before = inProcess_.fetch_sub(1);
    if ((before & kReaderMask) == 1 && before >= kWriterUnit) {
        // The last reader in the process, and a writer waits for that. Taking
        // the lock orders this with the writer's check of the count.
        std::lock_guard<std::mutex> lock(drainLock_);
        drained_.notify_all();
    }
}

}  // namespace quarl_util
