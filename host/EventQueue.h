#pragma once

// The host's main-thread event loop: work posted while something runs (a
// channel's response delivery) runs later, after the caller has returned, as
// a browser delivers a channel's callbacks only after AsyncOpen returned.
//
// Thread safety: main thread only.

#include <deque>
#include <functional>

namespace quarl_host {

class EventQueue {
  public:
    void post(std::function<void()> work) { queue_.push_back(std::move(work)); }
    // Runs posted work, including work posted meanwhile, until none is left.
    void runUntilIdle() {
        while (!queue_.empty()) {
            std::function<void()> work = std::move(queue_.front());
            queue_.pop_front();
            work();
        }
    }
    bool empty() const { return queue_.empty(); }

  private:
    std::deque<std::function<void()>> queue_;
};

}  // namespace quarl_host
