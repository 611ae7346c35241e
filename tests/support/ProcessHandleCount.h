#pragma once

#include <windows.h>

#include <cstddef>

namespace quarl_test {

// The number of kernel handles that process `processId` holds, read from the
// system handle table (NtQuerySystemInformation, SystemHandleInformation).
// GetProcessHandleCount answers 0 under Wine, and ScopedHandle's own count
// misses handles that the run-time library makes (winpthreads' semaphores),
// so leak tests count here. -1 when the table cannot be read.
long processHandleCount(DWORD processId = GetCurrentProcessId());

}  // namespace quarl_test

namespace quarl_test {

// The number of threads of process `processId` (a toolhelp snapshot); -1
// when the snapshot cannot be taken.
long processThreadCount(DWORD processId = GetCurrentProcessId());

}  // namespace quarl_test
