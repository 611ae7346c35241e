#pragma once

#include <cstdint>

namespace quarl_util {

// A point in time: signed milliseconds since 1970-01-01 00:00:00 UTC. This is
// also its wire form (a big-endian 64-bit count).
class Date {
  public:
    Date();  // now
    explicit Date(int64_t milliseconds) : milliseconds_(milliseconds) {}
    Date(const Date&) = default;
    Date& operator=(const Date&) = default;
    virtual ~Date();

    int64_t getTime() const { return milliseconds_; }
    bool operator==(const Date& other) const { return milliseconds_ == other.milliseconds_; }
    bool operator!=(const Date& other) const { return !(*this == other); }

    // The current time in milliseconds since the epoch.
    static int64_t nowMilliseconds();

  private:
    int64_t milliseconds_;
};

}  // namespace quarl_util
