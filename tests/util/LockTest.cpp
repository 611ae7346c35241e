#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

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

namespace {

using ReadPath = ReadWriteLock::ReadPath;

// One way of taking and giving back the read side.
struct ReadKind {
    const char* name;
    bool inProcess;  // acquireRead/releaseRead, else lockRead/unlockRead
};
const ReadKind kReadKinds[] = {{"in-process", true}, {"kernel", false}};

// Holds the read side on its own thread from construction until release().
class Reader {
  public:
    Reader(ReadWriteLock& lock, bool inProcess) {
        std::promise<void> in;
        std::future<void> holds = in.get_future();
        thread_ = std::thread([&lock, inProcess, &in, this] {
            ReadPath path = ReadPath::Kernel;
            if (inProcess) {
                path = lock.acquireRead();
            } else {
                lock.lockRead();
            }
            in.set_value();
            release_.get_future().wait();
            if (inProcess) {
                lock.releaseRead(path);
            } else {
                lock.unlockRead();
            }
        });
        holding_ = holds.wait_for(kDeadline) == std::future_status::ready;
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() { release(); }
    bool holding() const { return holding_; }
    void release() {
        if (thread_.joinable()) {
            release_.set_value();
            thread_.join();
        }
    }

  private:
    std::promise<void> release_;
    std::thread thread_;
    bool holding_ = false;
};

}  // namespace

// Readers of either kind, together, keep a writer out until the last leaves.
TEST(ReadWriteLockTest, TheWriterWaitsForReadersOfBothKinds) {
    for (const ReadKind& first : kReadKinds) {
        for (const ReadKind& second : kReadKinds) {
            SCOPED_TRACE(std::string(first.name) + " then " + second.name);
            ReadWriteLock lock;
            Reader a(lock, first.inProcess);
            Reader b(lock, second.inProcess);
            ASSERT_TRUE(a.holding());
            ASSERT_TRUE(b.holding());
            std::atomic<bool> writing{false};
            std::future<void> writer = std::async(std::launch::async, [&] {
                lock.lockWrite();
                writing = true;
                lock.unlockWrite();
            });
            EXPECT_TRUE(waits(writer));
            a.release();
            EXPECT_TRUE(waits(writer));  // one reader is still in
            EXPECT_FALSE(writing);
            b.release();
            EXPECT_TRUE(happens(writer));
            EXPECT_TRUE(writing);
        }
    }
}

// While a writer waits for an in-process reader, that reader nests and other
// readers still get in (no writer preference); they go through the kernel.
// While the writer holds the lock, a reader waits. Once it has gone, readers
// are in-process again.
TEST(ReadWriteLockTest, InProcessReadersNestAndAreNotShutOutByAWaitingWriter) {
    ReadWriteLock lock;
    std::promise<void> writerAnnounced;
    const ReadPath outer = lock.acquireRead();
    EXPECT_EQ(outer, ReadPath::InProcess);
    std::atomic<bool> writing{false};
    std::future<void> writer = std::async(std::launch::async, [&] {
        lock.lockWrite();
        writing = true;
        lock.unlockWrite();
    });
    EXPECT_TRUE(waits(writer));

    const ReadPath inner = lock.acquireRead();  // nested while the writer waits
    EXPECT_EQ(inner, ReadPath::Kernel);
    std::future<ReadPath> other = std::async(std::launch::async, [&] {
        const ReadPath path = lock.acquireRead();
        lock.releaseRead(path);
        return path;
    });
    ASSERT_EQ(other.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(other.get(), ReadPath::Kernel);
    lock.releaseRead(inner);
    EXPECT_TRUE(waits(writer));
    EXPECT_FALSE(writing);
    lock.releaseRead(outer);
    EXPECT_TRUE(happens(writer));
    EXPECT_TRUE(writing);

    lock.lockWrite();
    std::future<ReadPath> blocked = std::async(std::launch::async, [&] {
        const ReadPath path = lock.acquireRead();
        lock.releaseRead(path);
        return path;
    });
    EXPECT_EQ(blocked.wait_for(kQuietWindow), std::future_status::timeout);
    lock.unlockWrite();
    ASSERT_EQ(blocked.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(blocked.get(), ReadPath::Kernel);

    const ReadPath again = lock.acquireRead();
    EXPECT_EQ(again, ReadPath::InProcess);
    lock.releaseRead(again);
}

// Writers change two values together while readers of both kinds check them:
// no reader ever sees a half-done change, and every change lands.
TEST(ReadWriteLockTest, ReadersNeverSeeAWriteHalfDone) {
    ReadWriteLock lock;
    long first = 0;  // deliberately not atomic: the lock orders every access
    long second = 0;
    std::atomic<bool> torn{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (const ReadKind& kind : kReadKinds) {
        readers.emplace_back([&, inProcess = kind.inProcess] {
            while (!stop) {
                ReadPath path = ReadPath::Kernel;
                if (inProcess) {
                    path = lock.acquireRead();
                } else {
                    lock.lockRead();
                }
                if (first != second) {
                    torn = true;
                }
                if (inProcess) {
                    lock.releaseRead(path);
                } else {
                    lock.unlockRead();
                }
                std::this_thread::yield();  // lets a waiting writer find no reader in
            }
        });
    }
    constexpr int kWritesEach = 300;
    auto write = [&] {
        for (int i = 0; i < kWritesEach; ++i) {
            lock.lockWrite();
            ++first;
            std::this_thread::yield();
            ++second;
            lock.unlockWrite();
        }
    };
    std::thread writerA(write);
    std::thread writerB(write);
    writerA.join();
    writerB.join();
    stop = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_FALSE(torn);
    EXPECT_EQ(first, 2 * kWritesEach);
    EXPECT_EQ(second, 2 * kWritesEach);
}
