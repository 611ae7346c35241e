#pragma once

#include <windows.h>

namespace quarl_util {

// The one owner of a Windows kernel handle: closes it when it goes out of scope.
// Both NULL and INVALID_HANDLE_VALUE mean "no handle" (functions disagree on
// which one they return on failure). Move-only, so a handle has exactly one
// owner and cannot leak on an exception path. The owner's own CloseHandle
// call leaves GetLastError() as it was, so a caller can read the error of the
// call that failed even after an owner has been destroyed on the way out.
//
// Thread safety: one object is used by one thread at a time, like a HANDLE
// variable; the process-wide count of open handles is atomic.
class ScopedHandle {
  public:
    ScopedHandle() noexcept = default;
    // Takes ownership of `handle` (an invalid value is accepted and owns nothing).
    explicit ScopedHandle(HANDLE handle) noexcept;
    ScopedHandle(ScopedHandle&& other) noexcept;
    ScopedHandle& operator=(ScopedHandle&& other) noexcept;
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    ~ScopedHandle();

    // The handle, still owned; NULL or INVALID_HANDLE_VALUE when none is held.
    HANDLE get() const noexcept { return handle_; }
    // Gives up ownership without closing: the caller now owns the result.
    HANDLE take() noexcept;
    // Closes the held handle, if any, and takes ownership of `handle`. Returns
    // false when closing the old handle failed; it is not held any more either way.
    bool reset(HANDLE handle = nullptr) noexcept;
    bool isValid() const noexcept { return isValidValue(handle_); }

    static bool isValidValue(HANDLE handle) noexcept {
        return handle != nullptr && handle != INVALID_HANDLE_VALUE;
    }

    // Handles held open by all ScopedHandle objects of the process right now.
    // Tests compare it before and after (Wine's GetProcessHandleCount says 0).
    static long openCountForTesting() noexcept;

  private:
    HANDLE handle_ = nullptr;
};

}  // namespace quarl_util
