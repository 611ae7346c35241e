#include <windows.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/ClientPipeConnection.h"
#include "tests/ipc/PipeTestSupport.h"
#include "tests/support/ProcessHandleCount.h"
#include "util/SecurityDescriptor.h"

using namespace quarl_test;

namespace {

// A wait time-out that a missing pipe must not make connect sit out.
constexpr DWORD kBeyondTestTimeoutMs = 24 * 60 * 60 * 1000;
constexpr DWORD kShortWaitTimeoutMs = 100;

template <typename T>
bool finishesInTime(std::future<T>& result) {
    return result.wait_for(kDeadline) == std::future_status::ready;
}

template <typename T>
bool staysBlocked(std::future<T>& result) {
    return result.wait_for(kQuietWindow) == std::future_status::timeout;
}

}  // namespace

class PipeConnectionTest : public PipeTest {};

TEST_F(PipeConnectionTest, ConnectToMissingPipeIsServerUnavailableAtOnce) {
    // A wait time-out longer than the test runner allows a test: if connect
    // waited for the missing pipe, this test would be killed, not pass.
    ClientPipeConnection client(kBeyondTestTimeoutMs);
    EXPECT_EQ(client.connect(uniquePipePath(L"missing")), PipeStatus::ServerUnavailable);
    EXPECT_FALSE(client.isConnected());
}

TEST_F(PipeConnectionTest, ConnectWhenEveryInstanceIsBusyIsServerUnavailable) {
    ConnectedPair pair(L"busy", 1);
    ASSERT_TRUE(pair.serverEnd);
    ClientPipeConnection second(kShortWaitTimeoutMs);
    EXPECT_EQ(second.connect(pair.server.path()), PipeStatus::ServerUnavailable);
    EXPECT_FALSE(second.isConnected());
}

TEST_F(PipeConnectionTest, FramesTravelBothWays) {
    ConnectedPair pair(L"both-ways");
    ASSERT_TRUE(pair.serverEnd);
    const std::vector<uint8_t> up = patternPayload(100);
    const std::vector<uint8_t> down = patternPayload(1500);

    EXPECT_EQ(pair.client.write(*frameOf(up)), PipeStatus::Success);
    auto atServer = emptyMessage();
    EXPECT_EQ(pair.serverEnd->read(*atServer), PipeStatus::Success);
    EXPECT_TRUE(atServer->isValid());
    EXPECT_EQ(payloadOf(*atServer), up);

    EXPECT_EQ(pair.serverEnd->write(*frameOf(down)), PipeStatus::Success);
    auto atClient = emptyMessage();
    EXPECT_EQ(pair.client.read(*atClient), PipeStatus::Success);
    EXPECT_TRUE(atClient->isValid());
    EXPECT_EQ(payloadOf(*atClient), down);
}

// A 5000-byte frame read 2048 bytes at a time, the way the IPC listener
// collects a pipe message: the header is checked and removed on the first part
// only, later parts are payload whole. The second part starts with 15 zero
// bytes, which would pass the header check.
class LongMessageTest : public PipeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LongMessageTest, ReadsInPartsAndAssemblesThePayload) {
    const bool readWaitsFirst = GetParam();
    ConnectedPair pair(L"long");
    ASSERT_TRUE(pair.serverEnd);
    std::vector<uint8_t> payload = patternPayload(4990);
    std::fill(payload.begin() + 2038, payload.begin() + 2053, 0);  // frame bytes 2048..2062

    std::vector<PipeStatus> statuses;
    std::vector<size_t> counts;
    std::vector<uint8_t> assembled;
    bool firstValid = false;
    bool secondWouldVerify = false;
    auto readAll = [&] {
        for (int part = 0;; ++part) {
            auto message = emptyMessage();
            const PipeStatus status = pair.client.read(*message);
            statuses.push_back(status);
            counts.push_back(message->receivedLength());
            if (status != PipeStatus::Success && status != PipeStatus::MoreData) {
                return;
            }
            if (part == 0) {
                firstValid = message->isValid();
                assembled.insert(assembled.end(), message->data(),
                                 message->data() + message->length());
            } else {
                secondWouldVerify = secondWouldVerify || message->isValid();
                assembled.insert(assembled.end(), message->receivedData(),
                                 message->receivedData() + message->receivedLength());
            }
            if (status == PipeStatus::Success) {
                return;
            }
        }
    };

    auto frame = frameOf(payload);
    ASSERT_EQ(frame->length(), 5000u);
    if (readWaitsFirst) {
        // The read is most likely pending when the message arrives; the
        // outcome must not depend on which comes first.
        auto reader = std::async(std::launch::async, readAll);
        reader.wait_for(std::chrono::milliseconds(50));
        EXPECT_EQ(pair.serverEnd->write(*frame), PipeStatus::Success);
        ASSERT_TRUE(finishesInTime(reader));
    } else {
        EXPECT_EQ(pair.serverEnd->write(*frame), PipeStatus::Success);
        readAll();
    }
    EXPECT_EQ(statuses, (std::vector<PipeStatus>{PipeStatus::MoreData, PipeStatus::MoreData,
                                                 PipeStatus::Success}));
    EXPECT_EQ(counts, (std::vector<size_t>{2048, 2048, 904}));
    EXPECT_TRUE(firstValid);
    EXPECT_TRUE(secondWouldVerify);
    EXPECT_EQ(assembled, payload);
}

INSTANTIATE_TEST_SUITE_P(Order, LongMessageTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ReadFirst" : "WriteFirst"; });

TEST_F(PipeConnectionTest, StopReadEndsBlockedReadAndTheBufferStaysUntouched) {
    ConnectedPair pair(L"stop-read");
    ASSERT_TRUE(pair.serverEnd);
    auto stopped = emptyMessage();
    std::fill(stopped->buffer(), stopped->buffer() + stopped->capacity(), 0xAB);

    auto reader = std::async(std::launch::async, [&] { return pair.client.read(*stopped); });
    EXPECT_TRUE(staysBlocked(reader));
    EXPECT_EQ(pair.client.stopRead(), PipeStatus::Success);
    ASSERT_TRUE(finishesInTime(reader));
    EXPECT_EQ(reader.get(), PipeStatus::Stopped);

    // The cancelled read took nothing: the next message goes to the next read.
    const std::vector<uint8_t> payload = patternPayload(300);
    EXPECT_EQ(pair.serverEnd->write(*frameOf(payload)), PipeStatus::Success);
    auto next = emptyMessage();
    EXPECT_EQ(pair.client.read(*next), PipeStatus::Success);
    EXPECT_EQ(payloadOf(*next), payload);
    EXPECT_EQ(stopped->receivedLength(), 0u);
    EXPECT_TRUE(std::all_of(stopped->buffer(), stopped->buffer() + stopped->capacity(),
                            [](uint8_t b) { return b == 0xAB; }));
}

TEST_F(PipeConnectionTest, StopGivenWhileNothingWaitsStopsExactlyTheNextWaitingRead) {
    ConnectedPair pair(L"stop-early");
    ASSERT_TRUE(pair.serverEnd);
    EXPECT_EQ(pair.client.stopRead(), PipeStatus::Success);
    auto first = emptyMessage();
    EXPECT_EQ(pair.client.read(*first), PipeStatus::Stopped);

    // The stop is used up: the next read waits for its message.
    auto second = emptyMessage();
    auto reader = std::async(std::launch::async, [&] { return pair.client.read(*second); });
    EXPECT_TRUE(staysBlocked(reader));
    EXPECT_EQ(pair.serverEnd->write(*frameOf(patternPayload(20))), PipeStatus::Success);
    ASSERT_TRUE(finishesInTime(reader));
    EXPECT_EQ(reader.get(), PipeStatus::Success);
    EXPECT_EQ(payloadOf(*second), patternPayload(20));
}

TEST_F(PipeConnectionTest, DisconnectEndsBlockedReadAndLaterCallsFailAtOnce) {
    ConnectedPair pair(L"disconnect");
    ASSERT_TRUE(pair.serverEnd);
    auto message = emptyMessage();
    auto reader = std::async(std::launch::async, [&] { return pair.client.read(*message); });
    EXPECT_TRUE(staysBlocked(reader));

    EXPECT_EQ(pair.client.disconnect(), PipeStatus::Success);
    ASSERT_TRUE(finishesInTime(reader));
    EXPECT_EQ(reader.get(), PipeStatus::Stopped);
    EXPECT_FALSE(pair.client.isConnected());

    auto later = emptyMessage();
    EXPECT_EQ(pair.client.read(*later), PipeStatus::Failure);
    EXPECT_EQ(pair.client.write(*frameOf(patternPayload(10))), PipeStatus::Failure);
    EXPECT_EQ(pair.client.disconnect(), PipeStatus::Failure);  // nothing left to close

    // The server sees the client gone.
    auto atServer = emptyMessage();
    EXPECT_EQ(pair.serverEnd->read(*atServer), PipeStatus::Disconnected);
}

TEST_F(PipeConnectionTest, ServerClosingItsEndEndsPendingReadWithDisconnected) {
    ConnectedPair pair(L"server-closes");
    ASSERT_TRUE(pair.serverEnd);
    auto message = emptyMessage();
    auto reader = std::async(std::launch::async, [&] { return pair.client.read(*message); });
    EXPECT_TRUE(staysBlocked(reader));

    EXPECT_EQ(pair.serverEnd->disconnect(), PipeStatus::Success);
    ASSERT_TRUE(finishesInTime(reader));
    EXPECT_EQ(reader.get(), PipeStatus::Disconnected);
    // Still connected on this side until the owner disconnects.
    EXPECT_TRUE(pair.client.isConnected());
    auto next = emptyMessage();
    EXPECT_EQ(pair.client.read(*next), PipeStatus::Disconnected);
    EXPECT_NE(pair.client.write(*frameOf(patternPayload(10))), PipeStatus::Success);
    EXPECT_EQ(pair.client.disconnect(), PipeStatus::Success);
}

TEST_F(PipeConnectionTest, MessagesWrittenBeforeTheServerClosesAreStillRead) {
    ConnectedPair pair(L"drain");
    ASSERT_TRUE(pair.serverEnd);
    EXPECT_EQ(pair.serverEnd->write(*frameOf(patternPayload(40))), PipeStatus::Success);
    EXPECT_EQ(pair.serverEnd->disconnect(), PipeStatus::Success);
    auto message = emptyMessage();
    EXPECT_EQ(pair.client.read(*message), PipeStatus::Success);
    EXPECT_EQ(payloadOf(*message), patternPayload(40));
    auto next = emptyMessage();
    EXPECT_EQ(pair.client.read(*next), PipeStatus::Disconnected);
}

TEST_F(PipeConnectionTest, StopWriteEndsWriteBlockedOnAFullPipe) {
    ConnectedPair pair(L"stop-write");
    ASSERT_TRUE(pair.serverEnd);
    // Far more than the pipe buffers: the write waits for a reader.
    auto frame = frameOf(patternPayload(16 * PipeServer::kPipeBufferBytes));
    auto writer = std::async(std::launch::async, [&] { return pair.client.write(*frame); });
    EXPECT_TRUE(staysBlocked(writer));
    EXPECT_EQ(pair.client.stopWrite(), PipeStatus::Success);
    ASSERT_TRUE(finishesInTime(writer));
    EXPECT_EQ(writer.get(), PipeStatus::Stopped);
}

namespace {

// Reads one whole pipe message at `end` in parts of up to 64 KiB and returns
// its payload; the status of the last read goes to `status`.
std::vector<uint8_t> readWholePayload(PipeConnection& end, PipeStatus* status) {
    std::vector<uint8_t> payload;
    for (bool first = true;; first = false) {
        auto part = emptyMessage(64 * 1024);
        *status = end.read(*part);
        if (*status != PipeStatus::Success && *status != PipeStatus::MoreData) {
            return payload;
        }
        if (first) {
            payload.insert(payload.end(), part->data(), part->data() + part->length());
        } else {
            payload.insert(payload.end(), part->receivedData(),
                           part->receivedData() + part->receivedLength());
        }
        if (*status == PipeStatus::Success) {
            return payload;
        }
    }
}

// A payload larger than the pipe's buffers (so its write waits for the
// reader) that names its writer and its place in that writer's sequence.
std::vector<uint8_t> taggedPayload(int writer, int index) {
    std::vector<uint8_t> payload = patternPayload(3 * PipeServer::kPipeBufferBytes + 17 * writer);
    payload[0] = static_cast<uint8_t>(writer);
    payload[1] = static_cast<uint8_t>(index);
    return payload;
}

}  // namespace

// Writers that wait at the same time share the connection's one write event
// with fallbacks of their own; every write still arrives as one whole message,
// and a write after them (on the reused event) too.
TEST_F(PipeConnectionTest, ConcurrentWritersEachDeliverOneWholeMessage) {
    ConnectedPair pair(L"writers");
    ASSERT_TRUE(pair.serverEnd);
    constexpr int kWriters = 4;
    constexpr int kWritesEach = 2;
    std::vector<std::future<std::vector<PipeStatus>>> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.push_back(std::async(std::launch::async, [&pair, w] {
            std::vector<PipeStatus> statuses;
            for (int k = 0; k < kWritesEach; ++k) {
                statuses.push_back(pair.client.write(*frameOf(taggedPayload(w, k))));
            }
            return statuses;
        }));
    }
    for (auto& writer : writers) {
        EXPECT_TRUE(staysBlocked(writer)) << "nobody reads yet: every writer waits";
    }
    std::vector<std::vector<uint8_t>> received;
    for (int m = 0; m < kWriters * kWritesEach; ++m) {
        PipeStatus status = PipeStatus::Failure;
        received.push_back(readWholePayload(*pair.serverEnd, &status));
        ASSERT_EQ(status, PipeStatus::Success) << "message " << m;
    }
    std::vector<std::vector<uint8_t>> sent;
    for (int w = 0; w < kWriters; ++w) {
        ASSERT_TRUE(finishesInTime(writers[w]));
        EXPECT_EQ(writers[w].get(), std::vector<PipeStatus>(kWritesEach, PipeStatus::Success));
        for (int k = 0; k < kWritesEach; ++k) {
            sent.push_back(taggedPayload(w, k));
        }
    }
    // Each writer's own messages in its order; across writers in any order.
    for (int w = 0; w < kWriters; ++w) {
        std::vector<int> order;
        for (const auto& payload : received) {
            if (payload.size() >= 2 && payload[0] == w) {
                order.push_back(payload[1]);
            }
        }
        EXPECT_EQ(order, (std::vector<int>{0, 1})) << "writer " << w;
    }
    std::sort(received.begin(), received.end());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(received, sent);

    const std::vector<uint8_t> after = patternPayload(500);
    EXPECT_EQ(pair.client.write(*frameOf(after)), PipeStatus::Success);
    PipeStatus status = PipeStatus::Failure;
    EXPECT_EQ(readWholePayload(*pair.serverEnd, &status), after);
    EXPECT_EQ(status, PipeStatus::Success);
}

// A read that completes at once leaves the reused read event signalled; the
// next read, which has to wait, must still wait for its own message. Each
// way of ending a waiting read is followed by one that works.
TEST_F(PipeConnectionTest, ReadsOnTheReusedEventWaitForTheirOwnMessage) {
    enum class End { Message, Stop };
    ConnectedPair pair(L"reuse-read");
    ASSERT_TRUE(pair.serverEnd);
    for (const End end : {End::Message, End::Stop, End::Message}) {
        SCOPED_TRACE(end == End::Stop ? "stop" : "message");
        const std::vector<uint8_t> queued = patternPayload(64);
        ASSERT_EQ(pair.serverEnd->write(*frameOf(queued)), PipeStatus::Success);
        auto first = emptyMessage();
        ASSERT_EQ(pair.client.read(*first), PipeStatus::Success);
        EXPECT_EQ(payloadOf(*first), queued);

        auto waiting = emptyMessage();
        auto reader = std::async(std::launch::async, [&] { return pair.client.read(*waiting); });
        EXPECT_TRUE(staysBlocked(reader))
            << "the signalled event ended a read with nothing to read";
        const std::vector<uint8_t> next = patternPayload(900);
        if (end == End::Stop) {
            EXPECT_EQ(pair.client.stopRead(), PipeStatus::Success);
            ASSERT_TRUE(finishesInTime(reader));
            EXPECT_EQ(reader.get(), PipeStatus::Stopped);
            EXPECT_EQ(waiting->receivedLength(), 0u);
            ASSERT_EQ(pair.serverEnd->write(*frameOf(next)), PipeStatus::Success);
            auto after = emptyMessage();
            EXPECT_EQ(pair.client.read(*after), PipeStatus::Success);
            EXPECT_EQ(payloadOf(*after), next);
        } else {
            ASSERT_EQ(pair.serverEnd->write(*frameOf(next)), PipeStatus::Success);
            ASSERT_TRUE(finishesInTime(reader));
            EXPECT_EQ(reader.get(), PipeStatus::Success);
            EXPECT_EQ(payloadOf(*waiting), next);
        }
    }
}

// Disconnecting while several writers wait (one on the connection's write
// event, the others on events of their own) ends every one with Stopped.
TEST_F(PipeConnectionTest, DisconnectEndsEveryWaitingWriter) {
    ConnectedPair pair(L"abort-writers");
    ASSERT_TRUE(pair.serverEnd);
    std::vector<std::future<PipeStatus>> writers;
    for (int w = 0; w < 3; ++w) {
        writers.push_back(std::async(std::launch::async, [&pair, w] {
            return pair.client.write(*frameOf(taggedPayload(w, 0)));
        }));
    }
    for (auto& writer : writers) {
        EXPECT_TRUE(staysBlocked(writer));
    }
    EXPECT_EQ(pair.client.disconnect(), PipeStatus::Success);
    for (auto& writer : writers) {
        ASSERT_TRUE(finishesInTime(writer));
        EXPECT_EQ(writer.get(), PipeStatus::Stopped);
    }
    EXPECT_FALSE(pair.client.isConnected());
    EXPECT_EQ(pair.client.write(*frameOf(patternPayload(10))), PipeStatus::Failure);
}

// Connections that were used and ended leave no kernel handle behind, counted
// from the system handle table (which also sees what the run-time library
// makes, such as the semaphores of a std::shared_mutex under winpthreads).
TEST_F(PipeConnectionTest, EndedConnectionsLeaveNoKernelHandleBehind) {
    constexpr int kConnections = 100;
    constexpr long kNoise = 10;  // far below one handle per connection
    const auto useOnce = [](int i) {
        ConnectedPair pair(L"leak-" + std::to_wstring(i));
        ASSERT_TRUE(pair.serverEnd);
        ASSERT_EQ(pair.client.write(*frameOf(patternPayload(10))), PipeStatus::Success);
        auto message = emptyMessage();
        ASSERT_EQ(pair.serverEnd->read(*message), PipeStatus::Success);
        EXPECT_TRUE(pair.serverEnd->isConnected());
        EXPECT_EQ(pair.serverEnd->disconnect(), PipeStatus::Success);
    };
    useOnce(-1);  // whatever is made once per process, made before counting
    const long before = processHandleCount();
    ASSERT_GT(before, 0) << "the handles cannot be counted";
    for (int i = 0; i < kConnections; ++i) {
        useOnce(i);
    }
    EXPECT_LE(processHandleCount() - before, kNoise);
}

// The server reads who the client is from the client's own token, once it
// has read from the pipe, and the reading thread is itself again afterwards.
// Under Wine every process is the prefix user, so the client here is this
// process's user; Windows gives each client its own.
TEST_F(PipeConnectionTest, TheServerReadsTheClientsUserFromItsTokenAndRevertsAfterwards) {
    ConnectedPair pair(L"client-token");
    ASSERT_TRUE(pair.serverEnd);
    ASSERT_EQ(pair.client.write(*frameOf(patternPayload(10))), PipeStatus::Success);
    auto message = emptyMessage();
    ASSERT_EQ(pair.serverEnd->read(*message), PipeStatus::Success);
    ServerPipeConnection::ClientToken token;
    ASSERT_TRUE(pair.serverEnd->clientToken(token));
    EXPECT_EQ(token.user, quarl_util::SecurityDescriptor::currentUserSid());
    EXPECT_FALSE(token.defaultOwner.empty());
    HANDLE thread = nullptr;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &thread));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
    // A closed pipe has no client to ask.
    pair.serverEnd->disconnect();
    EXPECT_FALSE(pair.serverEnd->clientToken(token));
}
