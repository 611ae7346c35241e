#include "ipc/FrameBudget.h"

FrameBudget::Hold& FrameBudget::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = other.budget_;
        held_ = other.held_;
        other.budget_ = nullptr;
        other.held_ = 0;
    }
    return *this;
}

bool FrameBudget::Hold::growTo(FrameBudget& budget, size_t frameBytes) {
    const size_t charge = frameBytes > kFreeBytesPerFrame ? frameBytes - kFreeBytesPerFrame : 0;
    if (budget_ != nullptr && budget_ != &budget) {
        release();
    }
    if (charge <= held_) {
        return true;
    }
    const size_t more = charge - held_;
    size_t used = budget.used_.load();
    do {
        if (used > budget.bytes_ || budget.bytes_ - used < more) {
            return false;
        }
    } while (!budget.used_.compare_exchange_weak(used, used + more));
    budget_ = &budget;
    held_ = charge;
    return true;
}

void FrameBudget::Hold::release() {
    if (budget_ != nullptr) {
        budget_->used_ -= held_;
    }
    budget_ = nullptr;
    held_ = 0;
}
