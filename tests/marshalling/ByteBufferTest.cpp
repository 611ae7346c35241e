#include "marshalling/ByteBuffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "util/Exception.h"

namespace {

using quarl_communication_dataflow::ByteBuffer;
using quarl_util::Exception;
using quarl_util::IllegalArgumentException;
using quarl_util::IllegalStateException;
using quarl_util::IndexOutOfBoundsException;

template <typename E>
std::wstring messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const E& e) {
        return e.getMessage();
    } catch (const Exception& e) {
        return L"wrong exception kind: " + e.getMessage();
    }
    return L"no exception";
}

TEST(ByteBufferTest, BoundsFailuresCarryTheirMessages) {
    ByteBuffer five = ByteBuffer::allocate(5);
    uint8_t raw[4] = {};
    const std::vector<uint8_t> six(6, 0);
    struct Case {
        const char* what;
        std::function<std::wstring()> run;
        std::wstring message;
    };
    const std::vector<Case> cases = {
        {"allocate(-1)",
         [] { return messageOf<IllegalArgumentException>([] { ByteBuffer::allocate(-1); }); },
         L"negative capacity"},
        {"wrap(null)",
         [] { return messageOf<IllegalArgumentException>([] { ByteBuffer::wrap(nullptr, 1); }); },
         L"null data pointer"},
        {"wrap(-1)",
         [&] { return messageOf<IllegalArgumentException>([&] { ByteBuffer::wrap(raw, -1); }); },
         L"negative capacity"},
        {"position(7)",
         [&] { return messageOf<IllegalArgumentException>([&] { five.position(7); }); },
         L"position can't be greater than limit or less than zero"},
        {"position(-1)",
         [&] { return messageOf<IllegalArgumentException>([&] { five.position(-1); }); },
         L"position can't be greater than limit or less than zero"},
        {"limit(6)", [&] { return messageOf<IllegalArgumentException>([&] { five.limit(6); }); },
         L"limit cannot exceed capacity or be less than zero"},
        {"skip(6)", [&] { return messageOf<IllegalArgumentException>([&] { five.skip(6); }); },
         L"position exceeds limit"},
        {"skip(-1)", [&] { return messageOf<IllegalArgumentException>([&] { five.skip(-1); }); },
         L"position exceeds limit"},
        {"get(5)", [&] { return messageOf<IndexOutOfBoundsException>([&] { five.get(5); }); }, L""},
        {"put(-1, 0)",
         [&] { return messageOf<IndexOutOfBoundsException>([&] { five.put(-1, 0); }); }, L""},
        {"put(6 bytes)",
         [&] { return messageOf<IllegalArgumentException>([&] { five.put(six.data(), 6); }); },
         L"length exceeds remaining buffer capacity"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.run(), c.message) << c.what;
        EXPECT_EQ(five.position(), 0) << c.what << " moved the position";
    }
}

TEST(ByteBufferTest, RelativeAccessStopsAtTheLimitWithDistinctMessages) {
    ByteBuffer buffer = ByteBuffer::allocate(2);
    buffer.put(0x11);
    buffer.put(0x22);
    EXPECT_EQ(messageOf<IllegalStateException>([&] { buffer.put(0x33); }),
              L" position is not less than limit");
    buffer.flip();
    EXPECT_EQ(buffer.limit(), 2);
    EXPECT_EQ(buffer.get(), 0x11);
    EXPECT_EQ(buffer.get(), 0x22);
    EXPECT_EQ(messageOf<IllegalStateException>([&] { buffer.get(); }),
              L"position is not less than limit");
}

TEST(ByteBufferTest, LimitBelowThePositionMovesThePositionBack) {
    ByteBuffer buffer = ByteBuffer::allocate(8);
    buffer.position(5);
    buffer.limit(3);
    EXPECT_EQ(buffer.position(), 3);
    EXPECT_EQ(buffer.remaining(), 0);
    buffer.clear();
    EXPECT_EQ(buffer.limit(), 8);
    EXPECT_EQ(buffer.position(), 0);
}

TEST(ByteBufferTest, CopyOwnsItsBytesAndWrapViewsTheCallers) {
    uint8_t raw[3] = {1, 2, 3};
    ByteBuffer view = ByteBuffer::wrap(raw, 3);
    view.position(1);
    ByteBuffer copy(view);
    raw[2] = 9;
    EXPECT_EQ(view.get(2), 9);  // a view sees the caller's bytes
    EXPECT_EQ(copy.get(2), 3);  // a copy does not
    EXPECT_EQ(copy.position(), 1);
    EXPECT_EQ(copy.limit(), 3);
    EXPECT_EQ(copy.capacity(), 3);

    ByteBuffer moved(std::move(copy));
    EXPECT_EQ(moved.get(1), 2);
    // A moved-from buffer is the null form.
    EXPECT_TRUE(copy.isNull());     // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_EQ(copy.capacity(), 0);  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
}

}  // namespace
