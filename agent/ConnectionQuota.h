#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace quarl_agent {

// Shares one pipe's connections among its clients, so that no local process
// can take them all: at most `total` at once; one client user at most
// `total - reservedForOthers` (the rest stays free for every other user);
// one process at most `perProcess`. A user who fills their own share hurts
// only their own clients.
//
// Thread-safe. The quota must outlive its slots.
class ConnectionQuota {
  public:
    struct Limits {
        size_t total = 0;
        size_t reservedForOthers = 0;
        size_t perProcess = 0;
    };
    enum class Refusal {
        None,     // a slot was given
        Process,  // the process holds perProcess
        User,     // the user holds total - reservedForOthers
        Total,    // all are in use
    };

    // One connection's place in the quota, given back when it goes.
    // Move-only.
    class Slot {
      public:
        Slot() = default;
        Slot(Slot&& other) noexcept { *this = std::move(other); }
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { release(); }
        bool held() const { return quota_ != nullptr; }

      private:
        friend class ConnectionQuota;
        void release();

        ConnectionQuota* quota_ = nullptr;
        std::wstring user_;
        uint32_t process_ = 0;
    };

    explicit ConnectionQuota(Limits limits);
    ConnectionQuota(const ConnectionQuota&) = delete;
    ConnectionQuota& operator=(const ConnectionQuota&) = delete;

    // A slot for a connection of `user` (SID text; empty when unknown, which
    // counts as one user) from process `process`, or the reason there is
    // none. `report` is true for the first refusal of a user or process
    // since it last gave a slot back, so a client that keeps trying is
    // logged once.
    Refusal acquire(const std::wstring& user, uint32_t process, Slot& slot, bool& report);
    size_t inUse() const;
    const Limits& limits() const { return limits_; }

  private:
    struct Count {
        size_t held = 0;
        bool reported = false;  // a refusal was reported since the last release
    };
    void release(const std::wstring& user, uint32_t process);

    const Limits limits_;
    mutable std::mutex lock_;
    size_t inUse_ = 0;                     // guarded by lock_
    bool totalReported_ = false;           // guarded by lock_
    std::map<std::wstring, Count> users_;  // guarded by lock_; only users holding slots
    std::map<uint32_t, Count> processes_;  // guarded by lock_; only processes holding slots
};

}  // namespace quarl_agent
