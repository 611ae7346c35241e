#include "marshalling/MarshallingBuffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "marshalling/MarshallableConstants.h"
#include "marshalling/UnmarshallingBuffer.h"
#include "tests/support/Hex.h"
#include "util/Exception.h"

namespace {

using quarl_communication_dataflow::ByteBuffer;
using quarl_communication_dataflow::MarshallableConstants;
using quarl_communication_dataflow::MarshallingBuffer;
using quarl_communication_dataflow::UnmarshallingBuffer;
using quarl_test::fromHex;
using quarl_test::normalHex;
using quarl_test::toHex;
using quarl_util::Date;

std::string written(const ByteBuffer& buffer) {
    return toHex(buffer.data(), buffer.position());
}

struct ValueCase {
    const char* name;
    std::function<void(MarshallingBuffer&)> write;
    const char* hex;
    std::function<void(UnmarshallingBuffer&)> readBack;  // asserts on what it reads
};

const uint8_t kThreeBytes[] = {0xAA, 0xBB, 0xCC};

const std::vector<ValueCase>& valueCases() {
    static const std::vector<ValueCase> cases = {
        {"int", [](MarshallingBuffer& m) { m.putInt(0x01020304); }, "01 02 03 04",
         [](UnmarshallingBuffer& u) { EXPECT_EQ(u.getInt(), 0x01020304); }},
        {"negative int", [](MarshallingBuffer& m) { m.putInt(-2); }, "FF FF FF FE",
         [](UnmarshallingBuffer& u) { EXPECT_EQ(u.getInt(), -2); }},
        {"short -2", [](MarshallingBuffer& m) { m.putShort(-2); }, "FF FE",
         [](UnmarshallingBuffer& u) { EXPECT_EQ(u.getShort(), -2); }},
        {"long 1", [](MarshallingBuffer& m) { m.putLong(1); }, "00 00 00 00 00 00 00 01",
         [](UnmarshallingBuffer& u) { EXPECT_EQ(u.getLong(), 1); }},
        {"long min", [](MarshallingBuffer& m) { m.putLong(INT64_MIN); }, "80 00 00 00 00 00 00 00",
         [](UnmarshallingBuffer& u) { EXPECT_EQ(u.getLong(), INT64_MIN); }},
        {"bool true", [](MarshallingBuffer& m) { m.putBool(true); }, "00 01",
         [](UnmarshallingBuffer& u) { EXPECT_TRUE(u.getBool()); }},
        {"bool false", [](MarshallingBuffer& m) { m.putBool(false); }, "00 00",
         [](UnmarshallingBuffer& u) { EXPECT_FALSE(u.getBool()); }},
        {"byte", [](MarshallingBuffer& m) { m.putByte(0xFE); }, "FE",
         [](UnmarshallingBuffer& u) { EXPECT_EQ(u.getByte(), 0xFE); }},
        {"string Ab", [](MarshallingBuffer& m) { m.putString(L"\x0041\x0062"); },
         "00 00 00 04 00 41 00 62",
         [](UnmarshallingBuffer& u) { EXPECT_EQ(u.getString(), std::wstring(L"Ab")); }},
        {"string above 0xFF", [](MarshallingBuffer& m) { m.putString(L"\x20AC\xD83D\xDE00"); },
         "00 00 00 06 20 AC D8 3D DE 00",
         [](UnmarshallingBuffer& u) {
             EXPECT_EQ(u.getString(), std::wstring(L"\x20AC\xD83D\xDE00"));
         }},
        {"empty string reads as null", [](MarshallingBuffer& m) { m.putString(L""); },
         "00 00 00 00", [](UnmarshallingBuffer& u) { EXPECT_EQ(u.getString(), std::nullopt); }},
        {"null string",
         [](MarshallingBuffer& m) { m.putString(MarshallableConstants::nullString()); },
         "00 00 00 00", [](UnmarshallingBuffer& u) { EXPECT_EQ(u.getString(), std::nullopt); }},
        {"date 0", [](MarshallingBuffer& m) { m.putDate(Date(0)); }, "00 00 00 00 00 00 00 00",
         [](UnmarshallingBuffer& u) { EXPECT_EQ(u.getDate(), Date(0)); }},
        {"default date is 0, not null",
         [](MarshallingBuffer& m) { m.putDate(MarshallableConstants::defaultDate()); },
         "00 00 00 00 00 00 00 00",
         [](UnmarshallingBuffer& u) { EXPECT_EQ(u.getDate(), Date(0)); }},
        {"null date", [](MarshallingBuffer& m) { m.putDate(MarshallableConstants::nullDate()); },
         "FF FF FF FF FF FF FF FF",
         [](UnmarshallingBuffer& u) { EXPECT_EQ(u.getDate(), std::nullopt); }},
        {"date", [](MarshallingBuffer& m) { m.putDate(Date(1700000000123LL)); },
         "00 00 01 8B CF E5 68 7B",
         [](UnmarshallingBuffer& u) { EXPECT_EQ(u.getDate(), Date(1700000000123LL)); }},
        {"byte buffer writes its remaining count from index 0",
         [](MarshallingBuffer& m) {
             ByteBuffer b = ByteBuffer::allocate(3);
             b.put(kThreeBytes, 3);
             b.position(1);  // remaining() is 2: bytes 0 and 1 are written
             m.putByteBuffer(b);
         },
         "00 00 00 02 AA BB",
         [](UnmarshallingBuffer& u) {
             auto b = u.getByteBuffer();
             ASSERT_TRUE(b);
             EXPECT_EQ(b->position(), 0);
             EXPECT_EQ(b->limit(), 2);
             EXPECT_EQ(toHex(b->data(), 2), "AA BB");
         }},
        {"null byte buffer",
         [](MarshallingBuffer& m) { m.putByteBuffer(MarshallableConstants::nullByteBuffer()); },
         "00 00 00 00", [](UnmarshallingBuffer& u) { EXPECT_EQ(u.getByteBuffer(), nullptr); }},
    };
    return cases;
}

TEST(MarshallingBufferTest, ValuesEncodeToTheirBytesAndReadBack) {
    for (const ValueCase& c : valueCases()) {
        ByteBuffer buffer = ByteBuffer::allocate(16);
        MarshallingBuffer out(buffer);
        c.write(out);
        EXPECT_EQ(written(buffer), normalHex(c.hex)) << c.name;

        std::vector<uint8_t> bytes = fromHex(c.hex);
        ByteBuffer source = ByteBuffer::wrap(bytes.data(), static_cast<int32_t>(bytes.size()));
        UnmarshallingBuffer in(source, nullptr);
        c.readBack(in);
        EXPECT_EQ(in.remaining(), 0) << c.name << " left bytes unread";
    }
}

TEST(MarshallingBufferTest, SmallBufferGrowsToEightFirstThenInStepsOfEight) {
    ByteBuffer buffer = ByteBuffer::allocate(4);
    MarshallingBuffer out(buffer);
    EXPECT_EQ(buffer.capacity(), 8);
    std::vector<int32_t> capacities;
    for (int32_t k = 0; k < 20; ++k) {
        out.putInt(k);
        if (capacities.empty() || capacities.back() != buffer.capacity()) {
            capacities.push_back(buffer.capacity());
        }
    }
    const std::vector<int32_t> expected = {8, 16, 24, 32, 40, 48, 56, 64, 72, 80};
    EXPECT_EQ(capacities, expected);
    ASSERT_EQ(buffer.position(), 80);
    for (int32_t k = 0; k < 20; ++k) {  // the moves kept every value
        EXPECT_EQ(buffer.get(4 * k + 3), k);
    }
}

TEST(MarshallingBufferTest, LongValuesGrowOnceByWholeIncrements) {
    ByteBuffer buffer = ByteBuffer::allocate(8);
    MarshallingBuffer out(buffer);
    out.putShort(1);
    const std::wstring text(100, L'x');
    out.putString(text);
    EXPECT_EQ(buffer.position(), 2 + 4 + 200);
    // The 2 bytes written plus the fewest increments of 8 that hold 204 more.
    EXPECT_EQ(buffer.capacity(), 2 + 26 * 8);
    EXPECT_EQ(buffer.get(2 + 4 + 199), 'x');
}

TEST(MarshallingBufferTest, UsesSpareCapacityBeforeMovingAndGrowsOnPositionPastLimit) {
    ByteBuffer buffer = ByteBuffer::allocate(32);
    buffer.limit(4);
    MarshallingBuffer out(buffer);
    out.putInt(1);
    out.putInt(2);  // the limit moves up to the capacity, no new buffer
    EXPECT_EQ(buffer.capacity(), 32);
    EXPECT_EQ(buffer.limit(), 32);
    out.position(40);  // 40 + increment 32
    EXPECT_EQ(buffer.capacity(), 72);
    EXPECT_EQ(buffer.position(), 40);
    EXPECT_EQ(buffer.get(7), 2);
}

TEST(UnmarshallingBufferTest, MalformedCountsFailBeforeAnythingIsAllocated) {
    struct Case {
        const char* hex;
        bool string;  // else a byte buffer
        std::wstring message;
    };
    const std::vector<Case> cases = {
        // A count of nearly 2^31 with four bytes of input: no 2 GiB allocation.
        {"7F FF FF FE 00 41", true, L"position is not less than limit"},
        {"00 00 00 06 00 41 00 42", true, L"position is not less than limit"},
        {"FF FF FF FE 00 41", true, L"negative string length"},
        {"FF FF FF FF", true, L"negative string length"},
        {"7F FF FF FF 01", false, L"position exceeds limit"},
        {"FF FF FF FF 01", false, L"negative capacity"},
        {"00 00 00", true, L"position is not less than limit"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = fromHex(c.hex);
        ByteBuffer source = ByteBuffer::wrap(bytes.data(), static_cast<int32_t>(bytes.size()));
        UnmarshallingBuffer in(source, nullptr);
        try {
            if (c.string) {
                in.getString();
            } else {
                in.getByteBuffer();
            }
            ADD_FAILURE() << c.hex << " was accepted";
        } catch (const quarl_util::Exception& e) {
            EXPECT_EQ(e.getMessage(), c.message) << c.hex;
        }
    }
}

TEST(UnmarshallingBufferTest, OddStringCountReadsWholeUnitsAndBoolIsTrueOnlyForOne) {
    std::vector<uint8_t> bytes = fromHex("00 00 00 03 00 41 7A | 00 02");
    ByteBuffer source = ByteBuffer::wrap(bytes.data(), static_cast<int32_t>(bytes.size()));
    UnmarshallingBuffer in(source, nullptr);
    EXPECT_EQ(in.getString(), std::wstring(L"A"));
    EXPECT_EQ(in.position(), 6);  // the odd byte stays for the next read
    in.getByte();
    EXPECT_FALSE(in.getBool());
}

TEST(UnmarshallingBufferTest, ObjectEndComesFromTheLengthFieldAndIsChecked) {
    std::vector<uint8_t> bytes =
        fromHex("01 40 FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 02 AA BB | CC");
    ByteBuffer source = ByteBuffer::wrap(bytes.data(), static_cast<int32_t>(bytes.size()));
    UnmarshallingBuffer in(source, nullptr);
    EXPECT_EQ(in.objectEnd(), 20);
    EXPECT_EQ(in.position(), 0);

    for (const char* bad :
         {"01 40 FF FF FF FF FF FF FF FF 00 0F 42 40 FF FF FF FE",
          "01 40 FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 05 AA", "01 40 FF FF FF FF"}) {
        std::vector<uint8_t> b = fromHex(bad);
        ByteBuffer s = ByteBuffer::wrap(b.data(), static_cast<int32_t>(b.size()));
        UnmarshallingBuffer u(s, nullptr);
        EXPECT_THROW(u.objectEnd(), quarl_util::Exception) << bad;
    }
}

TEST(UnmarshallingBufferTest, NestedObjectMustEndInsideItsParent) {
    // An object whose 20 content bytes end at 38 holds a nested header at 18
    // that claims 4 bytes, so it would end at 40, past its parent.
    std::vector<uint8_t> bytes = fromHex(
        "01 40 FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 14 |"
        "01 41 FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 04 | AA BB CC DD");
    ByteBuffer source = ByteBuffer::wrap(bytes.data(), static_cast<int32_t>(bytes.size()));
    UnmarshallingBuffer in(source, nullptr);
    const int32_t outerEnd = in.objectEnd();
    EXPECT_EQ(outerEnd, 38);
    in.enterObject(outerEnd);
    in.position(18);
    EXPECT_THROW(in.objectEnd(), quarl_util::IllegalArgumentException);
    in.leaveObject();
    // The same nested object is fine at the top level, where only the input bounds it.
    EXPECT_EQ(in.objectEnd(), 40);
}

}  // namespace
