#include "tests/support/ProcessHandleCount.h"

#include <tlhelp32.h>

#include <cstdint>

namespace quarl_test {

namespace {

// Handle values are multiples of 4; 65,536 values are far more than a test
// process holds, and asking about all of them takes a fraction of a second.
constexpr uintptr_t kHandleStep = 4;
constexpr uintptr_t kHandleCeiling = uintptr_t{1} << 18;

bool isOpenHandle(HANDLE process, uintptr_t value) {
    const HANDLE handle = reinterpret_cast<HANDLE>(value);
    if (process == GetCurrentProcess()) {
        DWORD flags = 0;
        return GetHandleInformation(handle, &flags) != FALSE;
    }
    HANDLE copy = nullptr;
    if (!DuplicateHandle(process, handle, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return false;
    }
    CloseHandle(copy);
    return true;
}

}  // namespace

long processHandleCount(HANDLE process) {
    if (isOpenHandle(process, kHandleCeiling - kHandleStep)) {
        return -1;
    }
    long count = 0;
    for (uintptr_t value = kHandleStep; value < kHandleCeiling; value += kHandleStep) {
        count += isOpenHandle(process, value) ? 1 : 0;
    }
    return count;
}

long processThreadCount(DWORD processId) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    long count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        count += entry.th32OwnerProcessID == processId ? 1 : 0;
    }
    CloseHandle(snapshot);
    return count;
}

}  // namespace quarl_test
