#include <windows.h>

#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/ClientPipeConnection.h"
#include "ipc/OverlappedOperation.h"
#include "tests/ipc/PipeTestSupport.h"
#include "util/ScopedHandle.h"

using namespace quarl_test;

namespace {

constexpr DWORD kShortTimeoutMs = 100;
constexpr DWORD kLongTimeoutMs = 60000;  // must not be waited out

// One server instance with zero-size buffers, made directly: a write from the
// client completes only when this end reads it. Nobody reads unless the test
// calls readWhole.
struct UnbufferedServer {
    explicit UnbufferedServer(const std::wstring& label)
        : path(uniquePipePath(label)),
          pipe(CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, 0, 0,
                                nullptr)) {}

    // Reads one whole message (up to 64 KB); its byte count, or 0 on failure.
    DWORD readWhole() {
        quarl_util::ScopedHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        std::vector<uint8_t> buffer(64 * 1024);
        DWORD count = 0;
        if (!ReadFile(pipe.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &count,
                      &overlapped) &&
            GetLastError() != ERROR_IO_PENDING) {
            return 0;
        }
        return GetOverlappedResult(pipe.get(), &overlapped, &count, TRUE) ? count : 0;
    }

    std::wstring path;
    quarl_util::ScopedHandle pipe;
};

}  // namespace

class PipeWriteDeadlineTest : public PipeTest {};

TEST_F(PipeWriteDeadlineTest, WriteNobodyReadsEndsWithTimedOut) {
    for (const DWORD timeoutMs : {DWORD{0}, kShortTimeoutMs}) {
        SCOPED_TRACE(timeoutMs);
        UnbufferedServer server(L"deaf");
        ASSERT_TRUE(server.pipe.isValid());
        ClientPipeConnection client(kShortTimeoutMs);
        ASSERT_EQ(client.connect(server.path), PipeStatus::Success);
        EXPECT_EQ(client.write(*frameOf(patternPayload(100)), timeoutMs), PipeStatus::TimedOut);
        EXPECT_TRUE(client.isConnected()) << "closing is the owner's decision";
        EXPECT_EQ(client.disconnect(), PipeStatus::Success);
    }
}

TEST_F(PipeWriteDeadlineTest, WriteTakenBeforeItsTimeOutSucceeds) {
    UnbufferedServer server(L"reads");
    ASSERT_TRUE(server.pipe.isValid());
    ClientPipeConnection client(kShortTimeoutMs);
    ASSERT_EQ(client.connect(server.path), PipeStatus::Success);
    auto reader = std::async(std::launch::async, [&] { return server.readWhole(); });
    const auto frame = frameOf(patternPayload(300));
    EXPECT_EQ(client.write(*frame, kLongTimeoutMs), PipeStatus::Success);
    ASSERT_EQ(reader.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(reader.get(), frame->length());
}

TEST_F(PipeWriteDeadlineTest, StopEndsAWriteWithALongTimeOut) {
    UnbufferedServer server(L"stop");
    ASSERT_TRUE(server.pipe.isValid());
    ClientPipeConnection client(kShortTimeoutMs);
    ASSERT_EQ(client.connect(server.path), PipeStatus::Success);
    auto writer = std::async(std::launch::async, [&] {
        return client.write(*frameOf(patternPayload(100)), kLongTimeoutMs);
    });
    EXPECT_EQ(writer.wait_for(kQuietWindow), std::future_status::timeout);
    EXPECT_EQ(client.stopWrite(), PipeStatus::Success);
    ASSERT_EQ(writer.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(writer.get(), PipeStatus::Stopped);
}

// A write that completes after its wait ended but before the cancel (here:
// the server reads it in between) is a success, with every byte counted; one
// that nobody took is not.
TEST_F(PipeWriteDeadlineTest, CancelReportsAWriteThatCompletedBeforeIt) {
    for (const bool readInBetween : {true, false}) {
        SCOPED_TRACE(readInBetween);
        UnbufferedServer server(L"late");
        ASSERT_TRUE(server.pipe.isValid());
        quarl_util::ScopedHandle client(CreateFileW(server.path.c_str(),
                                                    GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
        ASSERT_TRUE(client.isValid());
        const auto frame = frameOf(patternPayload(500));
        OverlappedOperation operation(client.get());
        ASSERT_TRUE(operation.isValid());
        DWORD count = 0;
        ASSERT_FALSE(WriteFile(client.get(), frame->data(), static_cast<DWORD>(frame->length()),
                               &count, operation.overlapped()))
            << "the write did not wait for the reader";
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
        operation.setPending();
        if (readInBetween) {
            ASSERT_EQ(server.readWhole(), frame->length());
        }
        DWORD transferred = 12345;
        EXPECT_EQ(operation.cancel(&transferred), readInBetween);
        EXPECT_EQ(transferred, readInBetween ? frame->length() : 0u);
    }
}

// A write ended by its time-out or by a stop gives its status, and the next
// write on the same connection (on the reused write event) is taken whole:
// the cancelled one left nothing in the pipe.
TEST_F(PipeWriteDeadlineTest, WriteAfterAnInterruptedWriteArrivesWhole) {
    for (const PipeStatus interruption : {PipeStatus::TimedOut, PipeStatus::Stopped}) {
        SCOPED_TRACE(static_cast<int>(interruption));
        UnbufferedServer server(L"after");
        ASSERT_TRUE(server.pipe.isValid());
        ClientPipeConnection client(kShortTimeoutMs);
        ASSERT_EQ(client.connect(server.path), PipeStatus::Success);
        if (interruption == PipeStatus::TimedOut) {
            EXPECT_EQ(client.write(*frameOf(patternPayload(100)), kShortTimeoutMs),
                      PipeStatus::TimedOut);
        } else {
            auto writer = std::async(std::launch::async, [&] {
                return client.write(*frameOf(patternPayload(100)), kLongTimeoutMs);
            });
            EXPECT_EQ(writer.wait_for(kQuietWindow), std::future_status::timeout);
            EXPECT_EQ(client.stopWrite(), PipeStatus::Success);
            ASSERT_EQ(writer.wait_for(kDeadline), std::future_status::ready);
            EXPECT_EQ(writer.get(), PipeStatus::Stopped);
        }
        auto reader = std::async(std::launch::async, [&] { return server.readWhole(); });
        const auto frame = frameOf(patternPayload(300));
        EXPECT_EQ(client.write(*frame, kLongTimeoutMs), PipeStatus::Success);
        ASSERT_EQ(reader.wait_for(kDeadline), std::future_status::ready);
        EXPECT_EQ(reader.get(), frame->length());
        EXPECT_EQ(client.disconnect(), PipeStatus::Success);
    }
}

// What the reused I/O events rely on: an overlapped call resets the event of
// its OVERLAPPED as it starts, so an event left signalled by an earlier call
// does not end the wait for a pending one.
TEST_F(PipeWriteDeadlineTest, APendingCallResetsALentSignalledEvent) {
    UnbufferedServer server(L"lent");
    ASSERT_TRUE(server.pipe.isValid());
    quarl_util::ScopedHandle client(CreateFileW(server.path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                                                nullptr));
    ASSERT_TRUE(client.isValid());
    quarl_util::ScopedHandle lent(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    quarl_util::ScopedHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(lent.isValid() && stop.isValid());
    const auto frame = frameOf(patternPayload(200));
    OverlappedOperation operation(client.get(), lent.get());
    ASSERT_TRUE(operation.isValid());
    DWORD count = 0;
    ASSERT_FALSE(WriteFile(client.get(), frame->data(), static_cast<DWORD>(frame->length()), &count,
                           operation.overlapped()));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    operation.setPending();
    EXPECT_EQ(operation.wait({stop.get()}, kShortTimeoutMs), OverlappedOperation::Wake::TimedOut);
    ASSERT_EQ(server.readWhole(), frame->length());
    EXPECT_EQ(operation.wait({stop.get()}, kLongTimeoutMs), OverlappedOperation::Wake::Completed);
    EXPECT_TRUE(operation.finish(&count));
    EXPECT_EQ(count, frame->length());
}
