#pragma once

#include <windows.h>

#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

namespace quarl_agent {

// A fixed number of threads that run queued jobs in order of arrival, so that
// however many clients ask at once, at most that many scans run. A job that
// waits on I/O of its own (a write with its deadline) holds its thread only
// that long.
//
// The queue is guarded by an SRW lock with a Win32 condition variable: a
// hand-off then costs no kernel request while uncontended (under Wine
// neither reaches the wineserver), which a request's round trip would
// otherwise pay twice.
//
// Threads: post from any thread; stop from the owner's. Jobs run on the
// workers and must not call stop.
class ScanWorkers {
  public:
    using Job = std::function<void()>;

    explicit ScanWorkers(size_t threads);
    ScanWorkers(const ScanWorkers&) = delete;
    ScanWorkers& operator=(const ScanWorkers&) = delete;
    ~ScanWorkers();

    // Queues the job; false when stopping (the job is not run).
    bool post(Job job);
    // Runs the job on the calling thread when a slot is free and nothing
    // waits, saving the hand-off to a worker (for short jobs); false, with
    // the job not run, otherwise. Counts against the same bound.
    bool runHere(const Job& job);
    // Lets the running jobs end, drops the queued ones and joins every
    // thread. Idempotent.
    void stop();

    size_t queued() const;

  private:
    void run();

    mutable SRWLOCK lock_ = SRWLOCK_INIT;
    CONDITION_VARIABLE wake_ = CONDITION_VARIABLE_INIT;  // a job came, or stop
    std::deque<Job> jobs_;                               // guarded by lock_
    bool stopping_ = false;                              // guarded by lock_
    size_t busy_ = 0;  // guarded by lock_: jobs running, on workers or callers
    size_t slots_;     // at most this many jobs run at once
    std::vector<std::thread> threads_;
};

}  // namespace quarl_agent
