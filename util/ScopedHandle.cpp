#include "util/ScopedHandle.h"

#include <atomic>
#include <utility>

namespace quarl_util {

namespace {

std::atomic<long> openHandles{0};

void adopt(HANDLE handle) noexcept {
    if (ScopedHandle::isValidValue(handle)) {
        ++openHandles;
    }
}

// The only CloseHandle of the project.
bool closeKeepingLastError(HANDLE handle) noexcept {
    if (!ScopedHandle::isValidValue(handle)) {
        return true;
    }
    const DWORD lastError = GetLastError();
    const bool closed = CloseHandle(handle) != FALSE;
    --openHandles;
    SetLastError(lastError);
    return closed;
}

}  // namespace

ScopedHandle::ScopedHandle(HANDLE handle) noexcept : handle_(handle) {
    adopt(handle_);
}

ScopedHandle::ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
}

ScopedHandle& ScopedHandle::operator=(ScopedHandle&& other) noexcept {
    if (this != &other) {
        closeKeepingLastError(handle_);
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

ScopedHandle::~ScopedHandle() {
    closeKeepingLastError(handle_);
}

HANDLE ScopedHandle::take() noexcept {
    HANDLE handle = handle_;
    handle_ = nullptr;
    if (isValidValue(handle)) {
        --openHandles;
    }
    return handle;
}

bool ScopedHandle::reset(HANDLE handle) noexcept {
    const bool closed = closeKeepingLastError(handle_);
    handle_ = handle;
    adopt(handle_);
    return closed;
}

long ScopedHandle::openCountForTesting() noexcept {
    return openHandles.load();
}

}  // namespace quarl_util
