#pragma once

#include <windows.h>

#include "util/Deadline.h"

namespace quarl_util {

// How a wait on kernel objects ended.
struct WaitResult {
    enum class Outcome {
        Signalled,  // `index` names the object (an abandoned mutex is owned now too)
        TimedOut,   // the deadline passed
        Failed,     // the wait itself failed (an invalid handle)
    };
    Outcome outcome = Outcome::Failed;
    DWORD index = 0;

    bool signalled(DWORD which) const { return outcome == Outcome::Signalled && index == which; }
};

// Waits until one of `count` objects is signalled or `deadline` passes. A
// wait that returns before the deadline without a signal waits again for what
// is left. When several objects are signalled the lowest index wins. Any
// thread may call it.
WaitResult waitForAnyUntil(const HANDLE* handles, DWORD count, const Deadline& deadline);
// The same without a time-out.
WaitResult waitForAnyWithoutTimeout(const HANDLE* handles, DWORD count);

}  // namespace quarl_util
