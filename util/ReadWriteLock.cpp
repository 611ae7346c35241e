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
}

}  // namespace quarl_util
