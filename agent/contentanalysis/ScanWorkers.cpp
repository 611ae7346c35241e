#include "agent/contentanalysis/ScanWorkers.h"

#include <utility>

#include "util/ExclusiveSRWLock.h"

namespace quarl_agent {

ScanWorkers::ScanWorkers(size_t threads) : slots_(threads == 0 ? 1 : threads) {
    for (size_t k = 0; k < slots_; ++k) {
        threads_.emplace_back([this] { run(); });
    }
}

ScanWorkers::~ScanWorkers() {
    stop();
}

bool ScanWorkers::post(Job job) {
    {
        const quarl_util::ExclusiveSRWLock lock(lock_);
        if (stopping_) {
            return false;
        }
        jobs_.push_back(std::move(job));
    }
    WakeConditionVariable(&wake_);
    return true;
}

void ScanWorkers::stop() {
    std::deque<Job> dropped;
    {
        const quarl_util::ExclusiveSRWLock lock(lock_);
        stopping_ = true;
        dropped.swap(jobs_);
    }
    WakeAllConditionVariable(&wake_);
    for (std::thread& t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
}

bool ScanWorkers::runHere(const Job& job) {
    {
        const quarl_util::ExclusiveSRWLock lock(lock_);
        if (stopping_ || !jobs_.empty() || busy_ >= slots_) {
            return false;
        }
        ++busy_;
    }
    job();
    {
        const quarl_util::ExclusiveSRWLock lock(lock_);
        --busy_;
    }
    // A worker may wait for the slot this job held.
    WakeConditionVariable(&wake_);
    return true;
}

size_t ScanWorkers::queued() const {
    const quarl_util::ExclusiveSRWLock lock(lock_);
    return jobs_.size();
}

void ScanWorkers::run() {
    for (;;) {
        Job job;
        {
            const quarl_util::ExclusiveSRWLock lock(lock_);
            while (!stopping_ && (jobs_.empty() || busy_ >= slots_)) {
                SleepConditionVariableSRW(&wake_, &lock_, INFINITE, 0);
            }
            if (stopping_) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            ++busy_;
        }
        job();
        {
            const quarl_util::ExclusiveSRWLock lock(lock_);
            --busy_;
        }
        WakeConditionVariable(&wake_);
    }
}

}  // namespace quarl_agent
