#include "marshalling/Marshallable.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "marshalling/MarshallableTypeRegistrar.h"
#include "tests/marshalling/TestModel.h"
#include "tests/support/Hex.h"
#include "tests/support/MarshallingTestSupport.h"
#include "util/Exception.h"

namespace {

using quarl_communication_dataflow::ByteBuffer;
using quarl_communication_dataflow::Marshallable;
using quarl_communication_dataflow::MarshallableTypeRegistrar;
using quarl_communication_dataflow::MarshallingBuffer;
using quarl_communication_dataflow::UnmarshallingBuffer;
using quarl_test::fromHex;
using quarl_test::Inner;
using quarl_test::marshalled;
using quarl_test::normalHex;
using quarl_test::Other;
using quarl_test::Sample;
using quarl_test::toHex;
using quarl_test::unmarshalled;
using quarl_test::Versioned;

const char* const kOneIntObject =
    "01 91 FF FF FF FF FF FF FF FF 00 89 54 40 00 00 00 0E"
    "| 00 02 FF FF FF FF FF FF FF FF 00 00 00 07";

TEST(MarshallableTest, ObjectHeaderAndAttributeLayout) {
    Versioned written(9000000, {{7, -1, -1}});
    EXPECT_EQ(toHex(marshalled(written)), normalHex(kOneIntObject));

    Versioned read(9000000, {{0, -1, -1}});
    unmarshalled(fromHex(kOneIntObject), read, nullptr);
    EXPECT_EQ(read.attributes()[0].value, 7);
    EXPECT_EQ(read.writerVersion(), 9000000);
}

// Writers and readers of different versions: each row writes with one class
// version and attribute list and reads with another.
TEST(MarshallableTest, VersionBoundsDecideWhichAttributesAReaderTakes) {
    struct Case {
        const char* what;
        Versioned writer;
        Versioned reader;  // defaults in .value
        std::vector<int32_t> expected;
    };
    const std::vector<Case> cases = {
        {"newer reader takes the default for an attribute the older writer lacks",
         Versioned(9000000, {{7, -1, -1}}),
         Versioned(10000000, {{0, -1, -1}, {42, 10000000, -1}}),
         {7, 42}},
        {"older reader skips a newer attribute placed before a known one",
         Versioned(10000000, {{5, 10000000, -1}, {7, -1, -1}}),
         Versioned(9000000, {{0, -1, -1}}),
         {7}},
        {"older reader takes an attribute the writer's version has",
         Versioned(10000000, {{5, -1, 10000000}, {7, -1, -1}}),
         Versioned(9000000, {{0, -1, -1}, {0, -1, -1}}),
         {5, 7}},
        {"newer reader skips an attribute its own version dropped",
         Versioned(9000000, {{5, -1, 9000000}, {6, -1, -1}}),
         Versioned(10000000, {{-1, -1, 9000000}, {0, -1, -1}}),
         {-1, 6}},
        {"same version reads every attribute in order",
         Versioned(9000000, {{1, -1, -1}, {2, 9000000, 9000000}, {3, -1, -1}}),
         Versioned(9000000, {{0, -1, -1}, {0, 9000000, 9000000}, {0, -1, -1}}),
         {1, 2, 3}},
        {"reader outside an attribute's range that the writer never had consumes nothing",
         Versioned(9000000, {{6, -1, -1}}),
         Versioned(12000000, {{-5, 11000000, 11500000}, {0, -1, -1}}),
         {-5, 6}},
    };
    for (const Case& c : cases) {
        Versioned writer = c.writer;
        Versioned reader = c.reader;
        unmarshalled(marshalled(writer), reader, nullptr);
        std::vector<int32_t> got;
        for (const auto& a : reader.attributes()) {
            got.push_back(a.value);
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST(MarshallableTest, AttributeOfAnotherTypeReadsAsAbsentAndIsSkipped) {
    // A short 1 where an int is declared, then the int 7.
    const char* const bytes =
        "01 91 FF FF FF FF FF FF FF FF 00 89 54 40 00 00 00 1A"
        "| 00 01 FF FF FF FF FF FF FF FF 00 01"
        "| 00 02 FF FF FF FF FF FF FF FF 00 00 00 07";
    Versioned reader(9000000, {{-9, -1, -1}, {-9, -1, -1}});
    unmarshalled(fromHex(bytes), reader, nullptr);
    EXPECT_EQ(reader.attributes()[0].value, -9);
    EXPECT_EQ(reader.attributes()[1].value, 7);
}

TEST(MarshallableTest, UnskippableAttributeCodeIsMalformedInput) {
    const char* const bytes =
        "01 91 FF FF FF FF FF FF FF FF 00 A0 00 00 00 00 00 0C"  // writer newer
        "| 00 09 00 A0 00 00 FF FF FF FF 00 00";
    Versioned reader(9000000, {{0, -1, -1}});
    std::vector<uint8_t> b = fromHex(bytes);
    ByteBuffer source = ByteBuffer::wrap(b.data(), static_cast<int32_t>(b.size()));
    UnmarshallingBuffer in(source, nullptr);
    try {
        reader.unmarshal(&in);
        ADD_FAILURE() << "accepted";
    } catch (const quarl_util::IllegalArgumentException& e) {
        EXPECT_EQ(e.getMessage(), L"Unknown type code for marshallable attribute: 9");
    }
}

Sample fullSample() {
    Sample s;
    s.s = -3;
    s.i = 123456;
    s.l = -9876543210LL;
    s.b = true;
    s.c = 0xC3;
    s.bytes = std::make_unique<ByteBuffer>(ByteBuffer::allocate(3));
    s.bytes->put(2, 0x7F);
    s.text = L"h\x00e9llo";
    s.date = quarl_util::Date(1700000000123LL);
    s.inner->value = 99;
    s.any = std::make_unique<Other>(5);
    s.list.append(std::make_unique<Inner>(1));
    s.list.append(std::make_unique<Other>(2));
    return s;
}

TEST(MarshallableTest, EveryAttributeKindRoundTripsAndCompares) {
    MarshallableTypeRegistrar registrar;
    quarl_test::registerTestModel(registrar);
    Sample written = fullSample();

    Sample read;
    read.inner.reset();
    unmarshalled(marshalled(written), read, &registrar);
    EXPECT_TRUE(read.equals(&written));
    EXPECT_TRUE(written.equals(&read));
    EXPECT_EQ(read.hash(), written.hash());
    ASSERT_TRUE(read.any);
    EXPECT_EQ(read.any->typeCode(), 316);
    ASSERT_EQ(read.list.size(), 2u);

    auto copy = written.clone();
    EXPECT_TRUE(copy->equals(&written));
    read.i = 0;
    EXPECT_FALSE(read.equals(&written));
    EXPECT_FALSE(written.equals(nullptr));
    const Other other(1);
    EXPECT_FALSE(Inner(1).equals(&other));  // same value, another type code
}

TEST(MarshallableTest, AbsentAndNullValuesReadBackAsAbsentAndNull) {
    MarshallableTypeRegistrar registrar;
    quarl_test::registerTestModel(registrar);
    Sample written;  // null bytes, text and date; no any; empty list
    written.inner.reset();
    written.i = 5;
    const std::vector<uint8_t> bytes = marshalled(written);

    Sample read;
    read.text = L"stale";
    read.list.append(std::make_unique<Inner>(3));
    unmarshalled(bytes, read, &registrar);
    EXPECT_EQ(read.i, 5);
    EXPECT_EQ(read.bytes, nullptr);
    EXPECT_EQ(read.text, std::nullopt);
    EXPECT_EQ(read.date, std::nullopt);
    EXPECT_EQ(read.inner, nullptr);
    EXPECT_EQ(read.any, nullptr);
    EXPECT_TRUE(read.list.empty());  // reading replaced the stale element
}

TEST(MarshallableTest, DeeplyNestedInputIsRejectedNotRecursedWithoutEnd) {
    MarshallableTypeRegistrar registrar;
    quarl_test::registerTestModel(registrar);
    for (int depth :
         {UnmarshallingBuffer::kMaxNestingDepth - 1, UnmarshallingBuffer::kMaxNestingDepth + 1}) {
        auto outer = std::make_unique<Sample>();
        for (int k = 1; k < depth; ++k) {
            auto wrapper = std::make_unique<Sample>();
            wrapper->any = std::move(outer);
            outer = std::move(wrapper);
        }
        std::vector<uint8_t> bytes = marshalled(*outer);
        ByteBuffer source = ByteBuffer::wrap(bytes.data(), static_cast<int32_t>(bytes.size()));
        UnmarshallingBuffer in(source, &registrar);
        Sample read;
        if (depth <= UnmarshallingBuffer::kMaxNestingDepth) {
            EXPECT_TRUE(read.unmarshal(&in));
            EXPECT_TRUE(read.equals(outer.get()));
        } else {
            try {
                read.unmarshal(&in);
                ADD_FAILURE() << "accepted depth " << depth;
            } catch (const quarl_util::IllegalStateException& e) {
                EXPECT_EQ(e.getMessage(), L"objects nested too deeply");
            }
        }
    }
}

TEST(MarshallableTest, DescribeWritesTaggedLinesWithOneTabPerLevel) {
    Sample s;
    s.i = -4;
    s.l = 10000000000LL;
    s.b = true;
    s.text = L"URL";
    s.inner->value = 7;
    s.list.append(std::make_unique<Inner>(8));
    std::wostringstream text;
    s.describe(text, 1);
    EXPECT_EQ(text.str(),
              L"\t<Sample>\n"
              L"\t\t<i type=int>-4</i>\n"
              L"\t\t<l type=long>10000000000</l>\n"
              L"\t\t<b type=boolean>1</b>\n"
              L"\t\t<text type=String>URL</text>\n"
              L"\t\t<inner type=\"Leaf315\">\n"
              L"\t\t\t<Leaf315>\n"
              L"\t\t\t\t<value type=int>7</value>\n"
              L"\t\t\t</Leaf315>\n"
              L"\t\t</inner>\n"
              L"\t\t<list type=\"MarshallableCollection<Leaf315>\">\n"
              L"\t\t\t<Leaf315>\n"
              L"\t\t\t\t<value type=int>8</value>\n"
              L"\t\t\t</Leaf315>\n"
              L"\t\t</list>\n"
              L"\t</Sample>\n");
}

}  // namespace
