#include "util/KernelWait.h"

namespace quarl_util {

namespace {

// One WaitForMultipleObjects result, by its three kinds of outcome.
WaitResult classify(DWORD result, DWORD count) {
    WaitResult r;
    if (result < WAIT_OBJECT_0 + count) {
        r.outcome = WaitResult::Outcome::Signalled;
        r.index = result - WAIT_OBJECT_0;
    } else if (result >= WAIT_ABANDONED_0 && result < WAIT_ABANDONED_0 + count) {
        // The owner of a mutex ended without releasing it: the mutex is ours
        // now and must be released like any other, so this counts as a signal.
        r.outcome = WaitResult::Outcome::Signalled;
        r.index = result - WAIT_ABANDONED_0;
    } else if (result == WAIT_TIMEOUT) {
        r.outcome = WaitResult::Outcome::TimedOut;
    } else {
        r.outcome = WaitResult::Outcome::Failed;
    }
    return r;
}

}  // namespace

WaitResult waitForAnyUntil(const HANDLE* handles, DWORD count, const Deadline& deadline) {
    for (;;) {
        // remainingMs is below INFINITE for every deadline of this system
        // (the longest is 0xFFFFFC18), so this never turns into an endless wait.
        const DWORD left = deadline.remainingMs();
        const WaitResult r = classify(WaitForMultipleObjects(count, handles, FALSE, left), count);
        if (r.outcome != WaitResult::Outcome::TimedOut || left == 0 || deadline.passed()) {
            return r;
        }
    }
}

WaitResult waitForAnyWithoutTimeout(const HANDLE* handles, DWORD count) {
    return classify(WaitForMultipleObjects(count, handles, FALSE, INFINITE), count);
}

}  // namespace quarl_util
