#include "FirefoxExtension/src/ClientPool.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "dlp/DLPFFClient.h"
#include "tests/dlp/DLPTestSupport.h"
#include "tests/dlp/TestAgent.h"
#include "util/ScopedHandle.h"

namespace {

using quarl_dlp::DLPFFClient;
using quarl_test::kDeadlineMs;
using quarl_test::TestAgent;

// Which clients the factory made and which of them were destroyed, in order.
struct Lifetimes {
    std::mutex lock;
    std::vector<int> made;
    std::vector<int> destroyed;
};

// A scan client that records its destruction.
class TrackedClient : public DLPFFClient {
  public:
    TrackedClient(std::wstring pipeName, int id, std::shared_ptr<Lifetimes> lifetimes)
        : DLPFFClient(std::move(pipeName), quarl_test::testTimeouts()),
          id_(id),
          lifetimes_(std::move(lifetimes)) {}
    ~TrackedClient() override {
        std::lock_guard<std::mutex> lock(lifetimes_->lock);
        lifetimes_->destroyed.push_back(id_);
    }
    int id() const { return id_; }

  private:
    const int id_;
    std::shared_ptr<Lifetimes> lifetimes_;
};

class ClientPoolTest : public ::testing::Test {
  protected:
    void SetUp() override { handlesAtStart_ = quarl_util::ScopedHandle::openCountForTesting(); }
    void TearDown() override {
        pool_.reset();
        agent_.reset();
        EXPECT_EQ(quarl_util::ScopedHandle::openCountForTesting(), handlesAtStart_)
            << "kernel handles leaked";
    }

    ClientPool& makePool() {
        pool_ = std::make_unique<ClientPool>([this]() -> std::unique_ptr<DLPFFClient> {
            std::lock_guard<std::mutex> lock(lifetimes_->lock);
            const int id = static_cast<int>(lifetimes_->made.size()) + 1;
            lifetimes_->made.push_back(id);
            return std::make_unique<TrackedClient>(pipeName_, id, lifetimes_);
        });
        return *pool_;
    }
    TestAgent& startAgent() {
        TestAgent::Script script;
        script.fileDirectory = directory_.path();
        agent_ = std::make_unique<TestAgent>(pipeName_, script);
        EXPECT_EQ(agent_->start(), PipeStatus::Success);
        return *agent_;
    }
    static int idOf(const std::unique_ptr<DLPFFClient>& client) {
        return static_cast<const TrackedClient&>(*client).id();
    }
    std::vector<int> made() {
        std::lock_guard<std::mutex> lock(lifetimes_->lock);
        return lifetimes_->made;
    }
    std::vector<int> destroyed() {
        std::lock_guard<std::mutex> lock(lifetimes_->lock);
        return lifetimes_->destroyed;
    }

    quarl_test::ContentDirectory directory_;
    const std::wstring pipeName_ = quarl_test::uniqueName(L"pool");
    std::shared_ptr<Lifetimes> lifetimes_ = std::make_shared<Lifetimes>();
    std::unique_ptr<TestAgent> agent_;
    std::unique_ptr<ClientPool> pool_;
    long handlesAtStart_ = 0;
};

TEST_F(ClientPoolTest, TwoAcquiresWithOneIdleClientGiveThatClientThenANewOne) {
    ClientPool& pool = makePool();
    pool.release(pool.acquire());  // client 1 is idle now
    ASSERT_EQ(pool.idleCountForTesting(), 1u);

    std::unique_ptr<DLPFFClient> first = pool.acquire();
    std::unique_ptr<DLPFFClient> second = pool.acquire();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(idOf(first), 1);
    EXPECT_EQ(idOf(second), 2);
    EXPECT_EQ(made(), (std::vector<int>{1, 2}));
    EXPECT_EQ(pool.idleCountForTesting(), 0u);
    EXPECT_TRUE(destroyed().empty());
}

TEST_F(ClientPoolTest, TheClientGivenBackLastIsHandedOutFirst) {
    ClientPool& pool = makePool();
    std::vector<std::unique_ptr<DLPFFClient>> borrowed;
    for (int i = 0; i < 3; ++i) {
        borrowed.push_back(pool.acquire());
    }
    pool.release(std::move(borrowed[1]));
    pool.release(std::move(borrowed[0]));
    pool.release(std::move(borrowed[2]));
    std::vector<int> order;
    for (int i = 0; i < 4; ++i) {
        order.push_back(idOf(borrowed.emplace_back(pool.acquire())));
    }
    EXPECT_EQ(order, (std::vector<int>{3, 1, 2, 4}));
    pool.release(nullptr);  // ignored
    EXPECT_EQ(pool.idleCountForTesting(), 0u);
}

TEST_F(ClientPoolTest, TheEleventhReleasedClientIsDisconnectedAndDestroyedWhileTenStay) {
    TestAgent& agent = startAgent();
    ClientPool& pool = makePool();
    std::vector<std::unique_ptr<DLPFFClient>> clients;
    for (size_t i = 0; i <= ClientPool::kIdleLimit; ++i) {
        clients.push_back(pool.acquire());
        std::wstring install;
        clients.back()->connectWithConfiguration(install);
        ASSERT_TRUE(agent.peer().waitForClients(i + 1, kDeadlineMs));
    }
    std::vector<const DLPFFClient*> kept;
    for (size_t i = 0; i < ClientPool::kIdleLimit; ++i) {
        kept.push_back(clients[i].get());
        pool.release(std::move(clients[i]));
    }
    EXPECT_TRUE(destroyed().empty());
    pool.release(std::move(clients[ClientPool::kIdleLimit]));

    EXPECT_EQ(destroyed(), (std::vector<int>{11}));
    EXPECT_EQ(pool.idleCountForTesting(), ClientPool::kIdleLimit);
    // The eleventh client said goodbye: its pipe is gone on the agent's side.
    EXPECT_TRUE(agent.peer().waitForClientGone(ClientPool::kIdleLimit, kDeadlineMs));
    for (size_t i = 0; i < ClientPool::kIdleLimit; ++i) {
        EXPECT_TRUE(pool.holdsForTesting(kept[i])) << "client " << i + 1;
        EXPECT_TRUE(kept[i]->isConnected()) << "client " << i + 1;
        EXPECT_FALSE(agent.peer().waitForClientGone(i, 0)) << "client " << i + 1;
    }
}

TEST_F(ClientPoolTest, DrainDisconnectsAndDestroysEveryIdleClientAndRetiresThePool) {
    TestAgent& agent = startAgent();
    ClientPool& pool = makePool();
    std::vector<std::unique_ptr<DLPFFClient>> clients;
    for (size_t i = 0; i < 3; ++i) {
        clients.push_back(pool.acquire());
    }
    for (size_t i = 0; i < 2; ++i) {  // the third stays unconnected
        std::wstring install;
        clients[i]->connectWithConfiguration(install);
    }
    for (auto& client : clients) {
        pool.release(std::move(client));
    }
    pool.drain();

    std::vector<int> gone = destroyed();
    std::sort(gone.begin(), gone.end());
    EXPECT_EQ(gone, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(agent.peer().waitForClientGone(0, kDeadlineMs));
    EXPECT_TRUE(agent.peer().waitForClientGone(1, kDeadlineMs));
    // Retired: nothing is handed out, and what comes back is destroyed.
    EXPECT_EQ(pool.acquire(), nullptr);
    EXPECT_EQ(made().size(), 3u);
    auto late = std::make_unique<TrackedClient>(pipeName_, 99, lifetimes_);
    pool.release(std::move(late));
    EXPECT_EQ(destroyed().back(), 99);
    EXPECT_EQ(pool.idleCountForTesting(), 0u);
    pool.drain();  // a second drain does nothing
}

TEST_F(ClientPoolTest, AFactoryThatFailsGivesNoClient) {
    struct Case {
        const char* name;
        ClientPool::ClientFactory factory;
    };
    const Case cases[] = {
        {"returns null", [] { return std::unique_ptr<DLPFFClient>(); }},
        {"throws", []() -> std::unique_ptr<DLPFFClient> { throw std::bad_alloc(); }},
        {"is empty", ClientPool::ClientFactory()},
    };
    for (const Case& c : cases) {
        ClientPool pool(c.factory);
        EXPECT_EQ(pool.acquire(), nullptr) << c.name;
        EXPECT_EQ(pool.idleCountForTesting(), 0u) << c.name;
    }
}

}  // namespace
