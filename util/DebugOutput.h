#pragma once

#include <functional>
#include <string>

namespace quarl_util {

// Writes one text to the debugger output: the system's only way to report from
// threads that must not throw (listener and sender threads) and the fallback
// logger's sink. On Windows the text goes to OutputDebugStringW; in the native
// build it goes to standard error (code units above 0x7F become '?').
//
// Thread safety: any thread may call it; calls are serialised, so texts of
// different threads never interleave.
void debugOutput(const std::wstring& text);

// Sends every later debugOutput text to `hook` instead of the debugger (an empty
// function restores the debugger). Returns the hook that was set before. The
// hook runs under the same lock as the output, one call at a time, and must not
// call debugOutput itself; once this returns no call of the old hook is running.
using DebugOutputHook = std::function<void(const std::wstring&)>;
DebugOutputHook setDebugOutputHookForTesting(DebugOutputHook hook);

}  // namespace quarl_util
