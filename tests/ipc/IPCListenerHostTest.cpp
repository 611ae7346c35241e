#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/IPCListenerHost.h"
#include "marshalling/MarshallableTypeRegistrar.h"

namespace {

constexpr std::chrono::milliseconds kDeadline{10000};
constexpr std::chrono::milliseconds kQuietWindow{200};

// Writes what it is told into a shared log; optionally holds its callback
// until released, to keep a fan-out in progress.
class LoggingListener : public IPCConnection::IPCListener {
  public:
    LoggingListener(std::string name, std::vector<std::string>& log, std::mutex& logLock)
        : name_(std::move(name)), log_(log), logLock_(logLock) {}
    void connectionStatusChanged(IPCConnection*, bool disconnected) override {
        append(disconnected ? ":down" : ":up");
    }
    void messageReceived(IPCConnection*, IPCMessageMarshallable*) override {
        append(":message");
        if (hold_) {
            entered_.set_value();
            release_.get_future().wait();
        }
    }
    void registerTypes(quarl_communication_dataflow::MarshallableTypeRegistrar*) override {}

    // The next messageReceived holds until release(); inside() then says it is in.
    void holdNextMessage() { hold_ = true; }
    bool inside() { return entered_.get_future().wait_for(kDeadline) == std::future_status::ready; }
    void release() { release_.set_value(); }

  private:
    void append(const char* what) {
        std::lock_guard<std::mutex> lock(logLock_);
        log_.push_back(name_ + what);
    }

    std::string name_;
    std::vector<std::string>& log_;
    std::mutex& logLock_;
    bool hold_ = false;
    std::promise<void> entered_;
    std::promise<void> release_;
};

}  // namespace

TEST(IPCListenerHostTest, FansOutInListOrderAndRemovesEveryOccurrence) {
    std::vector<std::string> log;
    std::mutex logLock;
    IPCListenerHost host;
    auto* a = new LoggingListener("a", log, logLock);  // owned by the host once added
    auto* b = new LoggingListener("b", log, logLock);
    host.addListener(a);
    host.addListener(b);
    host.addListener(a);
    host.connectionStatusChanged(nullptr, false);
    host.removeListener(a);
    host.messageReceived(nullptr, nullptr);
    host.addListener(a);
    host.connectionStatusChanged(nullptr, true);
    EXPECT_EQ(log,
              (std::vector<std::string>{"a:up", "b:up", "a:up", "b:message", "b:down", "a:down"}));
}

// A change of the list waits for a fan-out in progress and takes effect for
// the next one; a second fan-out from another thread is not held up by the
// first, nor by the waiting change.
TEST(IPCListenerHostTest, AChangeWaitsForTheFanOutInProgress) {
    for (const bool removal : {true, false}) {
        SCOPED_TRACE(removal ? "remove" : "add");
        std::vector<std::string> log;
        std::mutex logLock;
        IPCListenerHost host;
        auto* slow = new LoggingListener("slow", log, logLock);
        auto* other = new LoggingListener("other", log, logLock);
        host.addListener(slow);
        if (removal) {
            host.addListener(other);
        }
        slow->holdNextMessage();
        std::future<void> dispatch =
            std::async(std::launch::async, [&] { host.messageReceived(nullptr, nullptr); });
        ASSERT_TRUE(slow->inside());

        std::future<void> change = std::async(std::launch::async, [&] {
            if (removal) {
                host.removeListener(other);
            } else {
                host.addListener(other);
            }
        });
        EXPECT_EQ(change.wait_for(kQuietWindow), std::future_status::timeout);
        std::future<void> status =
            std::async(std::launch::async, [&] { host.connectionStatusChanged(nullptr, false); });
        EXPECT_EQ(status.wait_for(kDeadline), std::future_status::ready)
            << "a reader waited for a writer that waits for a reader";
        EXPECT_EQ(change.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

        slow->release();
        ASSERT_EQ(dispatch.wait_for(kDeadline), std::future_status::ready);
        ASSERT_EQ(change.wait_for(kDeadline), std::future_status::ready);
        host.connectionStatusChanged(nullptr, true);

        std::vector<std::string> expected = {"slow:message"};
        if (removal) {
            // The fan-out in progress still reached the listener being removed.
            expected.insert(expected.end(), {"slow:up", "other:up", "other:message", "slow:down"});
            delete other;  // removed: no longer the host's
        } else {
            expected.insert(expected.end(), {"slow:up", "slow:down", "other:down"});
        }
        EXPECT_EQ(log, expected);
    }
}
