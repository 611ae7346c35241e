#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "util/Deadline.h"
#include "util/SignalFlags.h"

using quarl_util::Deadline;
using quarl_util::SignalFlags;

namespace {

using Bits = SignalFlags::Bits;

constexpr Bits kA = 1u << 0;
constexpr Bits kB = 1u << 1;
constexpr Bits kC = 1u << 2;

// How long a test waits for something that must happen (only a hang reaches
// it), how long it watches for something that must not, and the deadline of a
// wait that must end without a flag. A waiting thread's own deadline is far
// longer than the test's: only a wake, not its time-out, ends it in time.
constexpr uint32_t kDeadlineMs = 10000;
constexpr uint32_t kWaiterDeadlineMs = 60000;
constexpr std::chrono::milliseconds kQuietWindow{200};
constexpr uint32_t kShortWaitMs = 20;

bool happens(std::future<Bits>& f) {
    return f.wait_for(std::chrono::milliseconds(kDeadlineMs)) == std::future_status::ready;
}
bool waits(std::future<Bits>& f) {
    return f.wait_for(kQuietWindow) == std::future_status::timeout;
}

std::future<Bits> waitInThread(const SignalFlags& flags, Bits mask) {
    return std::async(std::launch::async, [&flags, mask] {
        return flags.waitAnyUntil(mask, Deadline(kWaiterDeadlineMs));
    });
}

}  // namespace

// A flag set before the wait starts ends it at once: the wake is not lost.
// The wait returns every flag of its mask that is set, and none outside it.
TEST(SignalFlagsTest, FlagsSetBeforeTheWaitEndItWithTheMaskedOnes) {
    struct Case {
        Bits set;
        Bits mask;
        Bits expected;
    };
    const Case cases[] = {
        {kA, kA, kA},                 // the one flag waited for
        {kA, kA | kB, kA},            // one of two
        {kB, kA | kB, kB},            // the other one
        {kA | kB, kA | kB, kA | kB},  // both: the caller decides which wins
        {kA | kC, kA | kB, kA},       // a flag outside the mask is not reported
    };
    for (const Case& c : cases) {
        SignalFlags flags;
        flags.set(c.set);
        EXPECT_EQ(flags.waitAnyUntil(c.mask, Deadline(kDeadlineMs)), c.expected)
            << "set " << c.set << ", mask " << c.mask;
        EXPECT_EQ(flags.current(), c.set) << "a wait leaves the flags as they are";
    }
}

// Without a flag of its mask, a timed wait ends with 0 once its deadline
// passes; cleared flags, flags outside the mask and a deadline already passed
// all end that way.
TEST(SignalFlagsTest, TimedWaitEndsWithoutAFlag) {
    SignalFlags flags;
    EXPECT_EQ(flags.waitAnyUntil(kA | kB, Deadline(kShortWaitMs)), 0u);

    flags.set(kC);
    EXPECT_EQ(flags.waitAnyUntil(kA | kB, Deadline(kShortWaitMs)), 0u);

    flags.set(kA | kB);
    flags.clear(kA | kB);
    EXPECT_EQ(flags.current(), kC);
    EXPECT_EQ(flags.waitAnyUntil(kA | kB, Deadline(kShortWaitMs)), 0u);

    EXPECT_EQ(flags.waitAnyUntil(kA | kB, Deadline(0)), 0u);
    flags.set(kA);
    EXPECT_EQ(flags.waitAnyUntil(kA, Deadline(0)), kA) << "a set flag wins over a passed deadline";
}

// A waiting thread sleeps through flags outside its mask and wakes when one
// of its own is set by another thread.
TEST(SignalFlagsTest, SetFromAnotherThreadWakesTheWaiter) {
    SignalFlags flags;
    std::future<Bits> waiter = waitInThread(flags, kA | kB);
    EXPECT_TRUE(waits(waiter));
    flags.set(kC);
    EXPECT_TRUE(waits(waiter)) << "a flag outside the mask does not end the wait";
    flags.set(kB);
    ASSERT_TRUE(happens(waiter));
    EXPECT_EQ(waiter.get(), kB);
}

// Every waiter wakes, each for its own flags: one set does not wake only the
// first of them.
TEST(SignalFlagsTest, SetWakesEveryWaiter) {
    SignalFlags flags;
    std::future<Bits> first = waitInThread(flags, kA);
    std::future<Bits> second = waitInThread(flags, kA | kB);
    std::future<Bits> other = waitInThread(flags, kC);
    EXPECT_TRUE(waits(first));
    EXPECT_TRUE(waits(second));
    flags.set(kA);
    ASSERT_TRUE(happens(first));
    ASSERT_TRUE(happens(second));
    EXPECT_EQ(first.get(), kA);
    EXPECT_EQ(second.get(), kA);
    EXPECT_TRUE(waits(other)) << "a waiter for another flag waits on";
    flags.set(kC);
    ASSERT_TRUE(happens(other));
    EXPECT_EQ(other.get(), kC);
}
