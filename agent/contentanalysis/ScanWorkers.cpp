#include "agent/contentanalysis/ScanWorkers.h"

#include <utility>

namespace quarl_agent {

ScanWorkers::ScanWorkers(size_t threads) {
    for (size_t k = 0; k < (threads == 0 ? 1 : threads); ++k) {
        threads_.emplace_back([this] { run(); });
    }
}

ScanWorkers::~ScanWorkers() {
    stop();
}

bool ScanWorkers::post(Job job) {
    {
        std::lock_guard<std::mutex> lock(lock_);
        if (stopping_) {
            return false;
        }
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
}

void ScanWorkers::stop() {
    {
        std::lock_guard<std::mutex> lock(lock_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
}

size_t ScanWorkers::queued() const {
    std::lock_guard<std::mutex> lock(lock_);
    return jobs_.size();
}

void ScanWorkers::run() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(lock_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) {
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace quarl_agent
