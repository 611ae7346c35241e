#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quarl_agent {

// A fixed number of threads that run queued jobs in order of arrival, so that
// however many clients ask at once, at most that many scans run. A job that
// waits on I/O of its own (a write with its deadline) holds its thread only
// that long.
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
    // Lets the running jobs end, drops the queued ones and joins every
    // thread. Idempotent.
    void stop();

    size_t queued() const;

  private:
    void run();

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;   // guarded by lock_
    bool stopping_ = false;  // guarded by lock_
    std::vector<std::thread> threads_;
};

}  // namespace quarl_agent
