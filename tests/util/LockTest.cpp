#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "util/AutoLock.h"
#include "util/CriticalSection.h"
#include "util/ReadWriteLock.h"

using quarl_util::AutoLock;
using quarl_util::CriticalSection;
using quarl_util::ReadWriteLock;

namespace {

// How long a test waits for something that must happen (only a hang reaches it)
// and how long it watches for something that must not.
constexpr std::chrono::milliseconds kDeadline{10000};
constexpr std::chrono::milliseconds kQuietWindow{200};

bool happens(std::future<void>& f) {
    return f.wait_for(kDeadline) == std::future_status::ready;
}
bool waits(std::future<void>& f) {
    return f.wait_for(kQuietWindow) == std::future_status::timeout;
}

}  // namespace

TEST(CriticalSectionTest, IsRecursiveForItsOwnerAndExcludesOtherThreads) {
    CriticalSection section;
    std::future<void> other;
    {
        AutoLock outer(&section);
        AutoLock inner(&section);  // the owner enters again without waiting
        other = std::async(std::launch::async, [&] { AutoLock lock(&section); });
        EXPECT_TRUE(waits(other));
    }
    // Both AutoLocks gone: the other thread gets in.
    EXPECT_TRUE(happens(other));
}

TEST(CriticalSectionTest, SerialisesUpdates) {
    CriticalSection section;
    long counter = 0;  // deliberately not atomic
    auto add = [&] {
        for (int i = 0; i < 100000; ++i) {
            AutoLock lock(&section);
            ++counter;
        }
    };
    std::thread a(add);
    std::thread b(add);
    a.join();
    b.join();
    EXPECT_EQ(counter, 200000);
}

TEST(ReadWriteLockTest, TwoReadersAtOnceAndTheWriterWaitsForBoth) {
    ReadWriteLock lock;
    std::promise<void> releaseFirst;
    std::promise<void> releaseSecond;
    std::promise<void> firstIn;
    std::promise<void> secondIn;
    auto reader = [&lock](std::promise<void>& in, std::promise<void>& release) {
        lock.lockRead();
        in.set_value();
        release.get_future().wait();
        lock.unlockRead();
    };
    std::thread first(reader, std::ref(firstIn), std::ref(releaseFirst));
    std::thread second(reader, std::ref(secondIn), std::ref(releaseSecond));
    std::future<void> firstHolds = firstIn.get_future();
    std::future<void> secondHolds = secondIn.get_future();
    // Both hold the read side at the same time: neither has released it yet.
    EXPECT_TRUE(happens(firstHolds));
    EXPECT_TRUE(happens(secondHolds));

    std::atomic<bool> writing{false};
    std::future<void> writer = std::async(std::launch::async, [&] {
        lock.lockWrite();
        writing = true;
        lock.unlockWrite();
    });
    EXPECT_TRUE(waits(writer));
    releaseFirst.set_value();
    first.join();
    EXPECT_TRUE(waits(writer));  // one reader is still in
    EXPECT_FALSE(writing);
    releaseSecond.set_value();
    second.join();
    EXPECT_TRUE(happens(writer));
    EXPECT_TRUE(writing);
}

TEST(ReadWriteLockTest, ReaderWaitsForTheWriterAndReadersNest) {
    ReadWriteLock lock;
    lock.lockWrite();
    std::future<void> reader = std::async(std::launch::async, [&] {
        lock.lockRead();
        lock.lockRead();  // nested read while no writer holds the lock
        lock.unlockRead();
        lock.unlockRead();
    });
    EXPECT_TRUE(waits(reader));
    lock.unlockWrite();
    EXPECT_TRUE(happens(reader));

    // The lock is free again for a writer on another thread.
    std::future<void> writer = std::async(std::launch::async, [&] {
        lock.lockWrite();
        lock.unlockWrite();
    });
    EXPECT_TRUE(happens(writer));
}

TEST(ReadWriteLockTest, SecondWriterWaitsForTheFirst) {
    ReadWriteLock lock;
    lock.lockWrite();
    std::future<void> writer = std::async(std::launch::async, [&] {
        lock.lockWrite();
        lock.unlockWrite();
    });
    EXPECT_TRUE(waits(writer));
    lock.unlockWrite();
    EXPECT_TRUE(happens(writer));
}
