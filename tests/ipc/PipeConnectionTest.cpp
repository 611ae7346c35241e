#include <windows.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/ClientPipeConnection.h"
#include "tests/ipc/PipeTestSupport.h"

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
