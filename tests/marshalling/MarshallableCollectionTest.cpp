#include "marshalling/MarshallableCollection.h"

#include <gtest/gtest.h>

#include <vector>

#include "marshalling/MarshallableTypeRegistrar.h"
#include "tests/marshalling/TestModel.h"
#include "tests/support/Hex.h"
#include "util/Exception.h"

namespace {

using quarl_communication_dataflow::ByteBuffer;
using quarl_communication_dataflow::MarshallableCollection;
using quarl_communication_dataflow::MarshallableTypeRegistrar;
using quarl_communication_dataflow::MarshallingBuffer;
using quarl_communication_dataflow::UnmarshallingBuffer;
using quarl_test::fromHex;
using quarl_test::Inner;
using quarl_test::normalHex;
using quarl_test::Other;
using quarl_test::toHex;

std::string marshalledHex(MarshallableCollection& collection) {
    ByteBuffer buffer = ByteBuffer::allocate(8);
    MarshallingBuffer out(buffer);
    collection.marshal(&out);
    return toHex(buffer.data(), static_cast<size_t>(buffer.position()));
}

const char* const kLeaf315Value1 =
    "01 3B FF FF FF FF FF FF FF FF 00 89 54 40 00 00 00 0E 00 02 FF FF FF FF FF FF FF FF 00 00 00 "
    "01";
const char* const kLeaf316Value9 =
    "01 3C FF FF FF FF FF FF FF FF 00 89 54 40 00 00 00 0E 00 02 FF FF FF FF FF FF FF FF 00 00 00 "
    "09";
const char* const kLeaf315Value2 =
    "01 3B FF FF FF FF FF FF FF FF 00 89 54 40 00 00 00 0E 00 02 FF FF FF FF FF FF FF FF 00 00 00 "
    "02";

TEST(MarshallableCollectionTest, Layout) {
    MarshallableCollection empty;
    EXPECT_EQ(marshalledHex(empty),
              normalHex("00 62 FF FF FF FF FF FF FF FF FF FF FF FF 00 00 00 04 | 00 00 00 00"));

    MarshallableCollection two;
    two.append(std::make_unique<Inner>(1));
    two.append(std::make_unique<Inner>(2));
    // count 2, the first element's code 315 (01 3B), then both objects whole.
    EXPECT_EQ(marshalledHex(two),
              normalHex(std::string("00 62 FF FF FF FF FF FF FF FF FF FF FF FF 00 00 00 46"
                                    "| 00 00 00 02 | 01 3B |") +
                        kLeaf315Value1 + "|" + kLeaf315Value2));
}

TEST(MarshallableCollectionTest, ReadingSkipsUnknownElementsAndReplacesOldOnes) {
    std::vector<uint8_t> bytes =
        fromHex(std::string("00 62 FF FF FF FF FF FF FF FF FF FF FF FF 00 00 00 66"
                            "| 00 00 00 03 | 01 3B |") +
                kLeaf315Value1 + "|" + kLeaf316Value9 + "|" + kLeaf315Value2);
    MarshallableTypeRegistrar registrar;  // knows 315 only
    registrar.registerType(315, &MarshallableTypeRegistrar::factory<Inner>);

    MarshallableCollection read;
    read.append(std::make_unique<Other>(77));
    ByteBuffer source = ByteBuffer::wrap(bytes.data(), static_cast<int32_t>(bytes.size()));
    UnmarshallingBuffer in(source, &registrar);
    ASSERT_TRUE(read.unmarshal(&in));
    EXPECT_EQ(in.position(), static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(read.size(), 2u);
    const Inner one(1);
    const Inner two(2);
    EXPECT_TRUE(read.at(0)->equals(&one));
    EXPECT_TRUE(read.at(1)->equals(&two));
}

TEST(MarshallableCollectionTest, CountLargerThanTheInputEndsInAnException) {
    std::vector<uint8_t> bytes = fromHex(
        std::string(
            "00 62 FF FF FF FF FF FF FF FF FF FF FF FF 00 00 00 26 | 7F FF FF FF | 01 3B |") +
        kLeaf315Value1);
    MarshallableTypeRegistrar registrar;
    ByteBuffer source = ByteBuffer::wrap(bytes.data(), static_cast<int32_t>(bytes.size()));
    UnmarshallingBuffer in(source, &registrar);
    MarshallableCollection read;
    EXPECT_THROW(read.unmarshal(&in), quarl_util::Exception);
}

TEST(MarshallableCollectionTest, EqualityIgnoresOrderAndCloneIsDeep) {
    MarshallableCollection a;
    a.append(std::make_unique<Inner>(1));
    a.append(std::make_unique<Other>(2));
    MarshallableCollection b;
    b.append(std::make_unique<Other>(2));
    b.append(std::make_unique<Inner>(1));
    EXPECT_TRUE(a.equals(&b));

    auto copy = a.clone();
    static_cast<Inner*>(a.at(0))->value = 5;
    EXPECT_FALSE(a.equals(copy.get()));
    EXPECT_TRUE(copy->equals(&b));

    b.removeLast();
    EXPECT_FALSE(copy->equals(&b));
    const Inner leaf(1);
    EXPECT_FALSE(a.equals(&leaf));
}

}  // namespace
