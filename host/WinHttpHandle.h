#pragma once

// The one owner of a WinHTTP handle (session, connection or request): closes
// it with WinHttpCloseHandle when it goes out of scope. Move-only.
//
// Thread safety: one object is used by one thread at a time.

#include <windows.h>
#include <winhttp.h>

#include <utility>

namespace quarl_host {

class WinHttpHandle {
  public:
    WinHttpHandle() noexcept = default;
    explicit WinHttpHandle(HINTERNET handle) noexcept : handle_(handle) {}
    WinHttpHandle(WinHttpHandle&& other) noexcept
        : handle_(std::exchange(other.handle_, nullptr)) {}
    WinHttpHandle& operator=(WinHttpHandle&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    WinHttpHandle(const WinHttpHandle&) = delete;
    WinHttpHandle& operator=(const WinHttpHandle&) = delete;
    ~WinHttpHandle() { close(); }

    HINTERNET get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != nullptr; }
    // Closes the handle now, keeping GetLastError() as it was.
    void close() noexcept {
        if (handle_ != nullptr) {
            const DWORD error = GetLastError();
            WinHttpCloseHandle(handle_);
            handle_ = nullptr;
            SetLastError(error);
        }
    }

  private:
    HINTERNET handle_ = nullptr;
};

}  // namespace quarl_host
