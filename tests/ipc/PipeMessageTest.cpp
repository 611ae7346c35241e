#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/CryptoMessageHeader.h"
#include "ipc/ReceivePipeMessage.h"
#include "ipc/SendPipeMessage.h"
#include "tests/support/Hex.h"
#include "util/Exception.h"

using quarl_test::fromHex;
using quarl_test::normalHex;
using quarl_test::toHex;

namespace {

constexpr size_t kReadCapacity = 2048;

std::unique_ptr<CryptoMessageHeader> headerWithR(uint8_t r0, uint8_t r1, uint8_t r2, uint8_t r3,
                                                 uint8_t r4) {
    return CryptoMessageHeader::createForTesting({r0, r1, r2, r3, r4});
}

// A received message holding exactly `bytes`, as a pipe read leaves it.
std::unique_ptr<ReceivePipeMessage> received(const std::vector<uint8_t>& bytes) {
    auto message = std::make_unique<ReceivePipeMessage>(kReadCapacity,
                                                        std::make_unique<CryptoMessageHeader>());
    std::copy(bytes.begin(), bytes.end(), message->buffer());
    message->setLength(bytes.size());
    return message;
}

std::vector<uint8_t> dataOf(const ReceivePipeMessage& message) {
    return std::vector<uint8_t>(message.data(), message.data() + message.length());
}

}  // namespace

TEST(PipeMessageTest, MasksTheExamplePayloadAndReadsItBack) {
    const std::vector<uint8_t> payload = fromHex("01 02 03 04 05 06");
    SendPipeMessage frame(payload.data(), payload.size(),
                          headerWithR(0x10, 0x20, 0x30, 0x40, 0x50));
    const std::string expected = normalHex("10 20 30 40 50 | 11 22 33 44 55 | 01 02 03 04 05 06");
    EXPECT_EQ(toHex(frame.data(), frame.length()), expected);

    auto message = received(fromHex(expected));
    EXPECT_TRUE(message->isValid());
    EXPECT_EQ(toHex(dataOf(*message)), normalHex("01 02 03 04 05 06"));
}

TEST(PipeMessageTest, EnvelopePrefixShowsInEveryHeader) {
    // Every envelope starts with its type code 321 and the first version bound.
    std::vector<uint8_t> envelope = fromHex("01 41 FF FF FF");
    envelope.resize(68, 0x5A);
    const std::array<uint8_t, 5> r = {0xA1, 0x00, 0xFF, 0x3C, 0x7E};
    SendPipeMessage frame(envelope.data(), envelope.size(),
                          CryptoMessageHeader::createForTesting(r));
    ASSERT_EQ(frame.length(), 78u);
    EXPECT_EQ(toHex(frame.data(), 10), normalHex("A1 00 FF 3C 7E | A0 41 00 C3 81"));
    EXPECT_EQ(std::vector<uint8_t>(frame.data() + 10, frame.data() + 78), envelope);
}

TEST(PipeMessageTest, VerifyCoversHeaderAndFirstFivePayloadBytesOnly) {
    std::vector<uint8_t> payload(12);
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<uint8_t>(0x31 * (i + 1));
    }
    SendPipeMessage frame(payload.data(), payload.size(),
                          headerWithR(0x9C, 0x01, 0x77, 0xE0, 0x42));
    const std::vector<uint8_t> good(frame.data(), frame.data() + frame.length());
    ASSERT_TRUE(received(good)->isValid());

    for (size_t position = 0; position < good.size(); ++position) {
        for (int flip = 1; flip < 256; ++flip) {
            std::vector<uint8_t> changed = good;
            changed[position] = static_cast<uint8_t>(changed[position] ^ flip);
            EXPECT_EQ(received(changed)->isValid(), position >= 15)
                << "byte " << position << " xor " << flip;
        }
    }
}

TEST(PipeMessageTest, ShortMessagesAreNeverValid) {
    // All zeros would pass the XOR check wherever the bytes exist. Up to the
    // header length a message is never valid; a payload shorter than the five
    // masked bytes cannot be checked and is refused as well.
    for (size_t length : {0u, 1u, 5u, 9u, 10u, 11u, 14u}) {
        auto message = received(std::vector<uint8_t>(length, 0));
        EXPECT_FALSE(message->isValid()) << length;
        EXPECT_EQ(message->data(), message->receivedData()) << length;
        EXPECT_EQ(message->length(), length);
    }
}

TEST(PipeMessageTest, FifteenZeroBytesVerify) {
    auto message = received(std::vector<uint8_t>(15, 0));
    EXPECT_TRUE(message->isValid());
    EXPECT_EQ(toHex(dataOf(*message)), normalHex("00 00 00 00 00"));
    // The raw view still holds everything, for later parts of a long message.
    EXPECT_EQ(message->receivedLength(), 15u);
}

TEST(PipeMessageTest, InvalidMessageGivesEveryReceivedByte) {
    const std::vector<uint8_t> bytes = fromHex("10 20 30 40 50 11 22 33 44 55 01 02 03 04 FF 06");
    auto message = received(bytes);
    EXPECT_FALSE(message->isValid());
    EXPECT_EQ(dataOf(*message), bytes);
}

TEST(PipeMessageTest, MessageWithoutHeaderIsNeverValid) {
    ReceivePipeMessage message(kReadCapacity, nullptr);
    message.setLength(20);  // twenty zero bytes: they would verify
    EXPECT_FALSE(message.isValid());
    EXPECT_EQ(message.length(), 20u);
}

TEST(PipeMessageTest, RejectsBadArguments) {
    const std::vector<uint8_t> payload = fromHex("01 02 03 04 05 06");
    EXPECT_THROW(SendPipeMessage(payload.data(), payload.size(), nullptr),
                 quarl_util::IllegalArgumentException);
    EXPECT_THROW(SendPipeMessage(payload.data(), 4, std::make_unique<CryptoMessageHeader>()),
                 quarl_util::IllegalArgumentException);
    EXPECT_THROW(SendPipeMessage(nullptr, 6, std::make_unique<CryptoMessageHeader>()),
                 quarl_util::IllegalArgumentException);
    ReceivePipeMessage message(16, std::make_unique<CryptoMessageHeader>());
    EXPECT_THROW(message.setLength(17), quarl_util::IllegalArgumentException);
    EXPECT_NO_THROW(message.setLength(16));
}

TEST(PipeMessageTest, FreshHeadersHaveFreshRandomBytesThatVerify) {
    const std::vector<uint8_t> payload = fromHex("01 41 FF FF FF 00 00 00 08");
    std::set<std::vector<uint8_t>> randomHalves;
    for (int i = 0; i < 8; ++i) {
        SendPipeMessage frame(payload.data(), payload.size(),
                              std::make_unique<CryptoMessageHeader>());
        const std::vector<uint8_t> bytes(frame.data(), frame.data() + frame.length());
        EXPECT_TRUE(received(bytes)->isValid());
        randomHalves.insert(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5));
    }
    // Eight draws of 40 random bits: a repeat means the source is not random.
    EXPECT_EQ(randomHalves.size(), 8u);
}
