#pragma once

#include <windows.h>

#include "ipc/PipeStatus.h"

// The pipe layer's one translation of a Win32 error code, taken from
// GetLastError after a pipe call failed, into a status. ERROR_IO_PENDING is
// not a failure and never comes here: the callers wait for it.
PipeStatus pipeStatusFromError(DWORD error);
