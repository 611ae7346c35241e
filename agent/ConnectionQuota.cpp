#include "agent/ConnectionQuota.h"

namespace quarl_agent {

namespace {

// True the first time a refusal is charged since the last release.
bool firstRefusal(bool& reported) {
    const bool first = !reported;
    reported = true;
    return first;
}

}  // namespace

ConnectionQuota::Slot& ConnectionQuota::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        release();
        quota_ = other.quota_;
        user_ = std::move(other.user_);
        process_ = other.process_;
        other.quota_ = nullptr;
    }
    return *this;
}

void ConnectionQuota::Slot::release() {
    if (quota_ != nullptr) {
        quota_->release(user_, process_);
        quota_ = nullptr;
    }
}

ConnectionQuota::ConnectionQuota(Limits limits) : limits_(limits) {}

ConnectionQuota::Refusal ConnectionQuota::acquire(const std::wstring& user, uint32_t process,
                                                  Slot& slot, bool& report) {
    slot = Slot();
    report = false;
    std::lock_guard<std::mutex> lock(lock_);
    const auto userIt = users_.find(user);
    const auto processIt = processes_.find(process);
    const size_t userShare =
        limits_.total > limits_.reservedForOthers ? limits_.total - limits_.reservedForOthers : 0;
    Refusal refusal = Refusal::None;
    if (processIt != processes_.end() && processIt->second.held >= limits_.perProcess) {
        refusal = Refusal::Process;
        report = firstRefusal(processIt->second.reported);
    } else if ((userIt != users_.end() ? userIt->second.held : 0) >= userShare) {
        refusal = Refusal::User;
        report = userIt == users_.end() || firstRefusal(userIt->second.reported);
    } else if (inUse_ >= limits_.total) {
        refusal = Refusal::Total;
        report = firstRefusal(totalReported_);
    }
    if (refusal != Refusal::None) {
        return refusal;
    }
    ++users_[user].held;
    ++processes_[process].held;
    ++inUse_;
    slot.quota_ = this;
    slot.user_ = user;
    slot.process_ = process;
    return Refusal::None;
}

void ConnectionQuota::release(const std::wstring& user, uint32_t process) {
    std::lock_guard<std::mutex> lock(lock_);
    --inUse_;
    totalReported_ = false;
    const auto userIt = users_.find(user);
    if (userIt != users_.end()) {
        userIt->second.reported = false;
        if (--userIt->second.held == 0) {
            users_.erase(userIt);
        }
    }
    const auto processIt = processes_.find(process);
    if (processIt != processes_.end()) {
        processIt->second.reported = false;
        if (--processIt->second.held == 0) {
            processes_.erase(processIt);
        }
    }
}

size_t ConnectionQuota::inUse() const {
    std::lock_guard<std::mutex> lock(lock_);
    return inUse_;
}

}  // namespace quarl_agent
