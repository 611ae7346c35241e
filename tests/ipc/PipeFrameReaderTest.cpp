#include "ipc/PipeFrameReader.h"

#include <windows.h>

#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/CryptoMessageHeader.h"
#include "tests/ipc/PipeTestSupport.h"

using namespace quarl_test;

namespace {

// A cap of a few reads, so that the edges cost little to cross.
constexpr size_t kCap = 5000;
constexpr size_t kHeader = CryptoMessageHeader::kLength;

// Sends the bytes as they are.
class NoHeader : public PipeMessageHeader {
  public:
    const uint8_t* mask(const uint8_t*, size_t) override { return nullptr; }
    size_t length() const override { return 0; }
    bool verify(const uint8_t*, size_t) const override { return false; }
};

std::vector<uint8_t> corruptedFrame(size_t payloadLength) {
    auto frame = frameOf(patternPayload(payloadLength));
    std::vector<uint8_t> bytes(frame->data(), frame->data() + frame->length());
    bytes[5] ^= 0x01;  // the masked half no longer matches the payload
    return bytes;
}

}  // namespace

class PipeFrameReaderTest : public PipeTest {};

// Each message, then a small valid frame that must still arrive whole.
TEST_F(PipeFrameReaderTest, KeepsFramesUpToTheCapAndReadsLongerOnesThrough) {
    struct Case {
        size_t payload;  // frame length is payload + header
        size_t cap;
        bool valid;
        bool tooLong;
    };
    const Case cases[] = {
        {100, kCap, true, false},
        {kCap - kHeader - 1, kCap, true, false},
        {kCap - kHeader, kCap, true, false},  // exactly the cap
        {kCap - kHeader + 1, kCap, false, true},
        {5 * kCap, kCap, false, true},
        // The first read alone is over a cap smaller than one read.
        {PipeFrameReader::kReadBytes - kHeader, 1000, false, true},
    };
    ConnectedPair pair(L"cap", 1);
    ASSERT_TRUE(pair.serverEnd);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.payload);
        const std::vector<uint8_t> payload = patternPayload(k.payload);
        ASSERT_EQ(pair.serverEnd->write(*frameOf(payload)), PipeStatus::Success);
        PipeFrameReader::Frame frame;
        ASSERT_EQ(PipeFrameReader::read(pair.client, frame, k.cap), PipeStatus::Success);
        EXPECT_EQ(frame.valid, k.valid);
        EXPECT_EQ(frame.tooLong, k.tooLong);
        EXPECT_EQ(frame.length, k.payload + kHeader);
        EXPECT_EQ(frame.payload, k.valid ? payload : std::vector<uint8_t>{});
        EXPECT_EQ(frame.payload.capacity() == 0, !k.valid) << "a dropped frame holds memory";

        ASSERT_EQ(pair.serverEnd->write(*frameOf(patternPayload(30))), PipeStatus::Success);
        PipeFrameReader::Frame next;
        ASSERT_EQ(PipeFrameReader::read(pair.client, next, kCap), PipeStatus::Success);
        EXPECT_TRUE(next.valid);
        EXPECT_EQ(next.payload, patternPayload(30));
    }
}

TEST_F(PipeFrameReaderTest, InvalidFramesAreReadThroughAndNotKept) {
    ConnectedPair pair(L"invalid", 1);
    ASSERT_TRUE(pair.serverEnd);
    const std::vector<uint8_t> messages[] = {
        {1, 2, 3},  // shorter than a header
        corruptedFrame(200),
        corruptedFrame(3 * PipeFrameReader::kReadBytes),  // several reads long
    };
    for (const std::vector<uint8_t>& bytes : messages) {
        SCOPED_TRACE(bytes.size());
        SendPipeMessage raw(bytes.data(), bytes.size(), std::make_unique<NoHeader>());
        ASSERT_EQ(pair.serverEnd->write(raw), PipeStatus::Success);
        PipeFrameReader::Frame read;
        ASSERT_EQ(PipeFrameReader::read(pair.client, read), PipeStatus::Success);
        EXPECT_FALSE(read.valid);
        EXPECT_FALSE(read.tooLong);
        EXPECT_EQ(read.length, bytes.size());
        EXPECT_TRUE(read.payload.empty());

        ASSERT_EQ(pair.serverEnd->write(*frameOf(patternPayload(40))), PipeStatus::Success);
        PipeFrameReader::Frame next;
        ASSERT_EQ(PipeFrameReader::read(pair.client, next), PipeStatus::Success);
        EXPECT_TRUE(next.valid);
        EXPECT_EQ(next.payload, patternPayload(40));
    }
}

// Plain framing: the whole pipe message is the payload, from its first byte
// (one that happens to open with a valid header too), up to the cap.
TEST_F(PipeFrameReaderTest, PlainMessagesAreKeptWholeUpToTheCap) {
    ConnectedPair pair(L"plain", 1);
    ASSERT_TRUE(pair.serverEnd);
    auto masked = frameOf(patternPayload(100));
    const std::vector<uint8_t> looksFramed(masked->data(), masked->data() + masked->length());
    struct Case {
        std::vector<uint8_t> bytes;
        bool valid;
        bool tooLong;
    };
    const Case cases[] = {
        {patternPayload(1), true, false},
        {looksFramed, true, false},
        {patternPayload(2 * PipeFrameReader::kReadBytes + 7), true, false},  // in pieces
        {patternPayload(kCap), true, false},
        {patternPayload(kCap + 1), false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bytes.size());
        ASSERT_EQ(pair.serverEnd->writeBytes(k.bytes.data(), k.bytes.size(), 5000),
                  PipeStatus::Success);
        PipeFrameReader::Frame read;
        ASSERT_EQ(PipeFrameReader::read(pair.client, read, kCap, PipeFrameReader::Framing::kPlain),
                  PipeStatus::Success);
        EXPECT_EQ(read.valid, k.valid);
        EXPECT_EQ(read.tooLong, k.tooLong);
        EXPECT_EQ(read.length, k.bytes.size());
        EXPECT_EQ(read.payload, k.valid ? k.bytes : std::vector<uint8_t>{});
    }
}

// Frames share a budget beyond a free allowance each: one that does not fit
// what is left is read through and dropped (the next frame is read whole),
// and what a kept frame holds comes back when it goes.
TEST_F(PipeFrameReaderTest, AFrameOverTheSharedBudgetIsDroppedAndItsChargeComesBack) {
    constexpr size_t kFree = FrameBudget::kFreeBytesPerFrame;
    FrameBudget budget(50000);
    ConnectedPair pair(L"budget", 1);
    ASSERT_TRUE(pair.serverEnd);
    // Frames longer than the pipe's buffer: written while they are read.
    const auto readOne = [&](size_t payload, PipeFrameReader::Frame& frame) {
        auto writer = std::async(std::launch::async, [&] {
            return pair.serverEnd->write(*frameOf(patternPayload(payload)),
                                         static_cast<DWORD>(kDeadline.count()));
        });
        EXPECT_EQ(PipeFrameReader::read(pair.client, frame, PipeFrameReader::kMaxFrameBytes,
                                        PipeFrameReader::Framing::kMasked, &budget),
                  PipeStatus::Success);
        EXPECT_EQ(writer.get(), PipeStatus::Success);
    };
    PipeFrameReader::Frame small;
    readOne(kFree - kHeader, small);  // within the allowance: nothing charged
    EXPECT_TRUE(small.valid);
    EXPECT_EQ(budget.inUse(), 0u);
    {
        PipeFrameReader::Frame kept;
        readOne(kFree + 40000, kept);
        EXPECT_TRUE(kept.valid);
        EXPECT_EQ(budget.inUse(), 40000u + kHeader);
        PipeFrameReader::Frame over;
        readOne(kFree + 20000, over);  // 20,000 more do not fit
        EXPECT_FALSE(over.valid);
        EXPECT_TRUE(over.overBudget);
        EXPECT_EQ(over.payload.capacity(), 0u);
        EXPECT_EQ(budget.inUse(), 40000u + kHeader);
        PipeFrameReader::Frame next;
        readOne(30, next);
        EXPECT_EQ(next.payload, patternPayload(30));
    }
    EXPECT_EQ(budget.inUse(), 0u);
    PipeFrameReader::Frame again;
    readOne(kFree + 20000, again);
    EXPECT_TRUE(again.valid);
}
