#pragma once

#include <windows.h>

#include <cstddef>

namespace quarl_test {

// The number of kernel handles that `process` holds, found by asking the
// system about every handle value up to a ceiling: GetHandleInformation in
// this process, DuplicateHandle (PROCESS_DUP_HANDLE) from another one, which
// misses the rare object that cannot be duplicated.
// GetProcessHandleCount answers 0 under Wine, and ScopedHandle's own count
// misses handles that the run-time library makes (winpthreads' semaphores),
// so leak tests count here. The system handle table
// (NtQuerySystemInformation, SystemHandleInformation) is not read: Wine 8's
// server walks an empty handle table, that of a process being started, past
// its end and crashes, taking every process of the prefix with it, which a
// parallel test run hits. -1 when the ceiling's last value is in use, since
// handles above it would go uncounted.
long processHandleCount(HANDLE process = GetCurrentProcess());

}  // namespace quarl_test

namespace quarl_test {

// The number of threads of process `processId` (a toolhelp snapshot); -1
// when the snapshot cannot be taken.
long processThreadCount(DWORD processId = GetCurrentProcessId());

}  // namespace quarl_test
