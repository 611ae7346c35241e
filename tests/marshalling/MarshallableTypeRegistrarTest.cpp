#include "marshalling/MarshallableTypeRegistrar.h"

#include <gtest/gtest.h>

#include <vector>

#include "marshalling/MarshallableCollection.h"
#include "tests/marshalling/TestModel.h"
#include "tests/support/Hex.h"
#include "util/Exception.h"

namespace {

using quarl_communication_dataflow::ByteBuffer;
using quarl_communication_dataflow::MarshallableCollection;
using quarl_communication_dataflow::MarshallableTypeRegistrar;
using quarl_communication_dataflow::UnmarshallingBuffer;
using quarl_test::Inner;
using quarl_test::Other;
using quarl_util::IllegalArgumentException;

std::wstring registrationError(MarshallableTypeRegistrar& registrar, int16_t code,
                               MarshallableTypeRegistrar::Factory factory) {
    try {
        registrar.registerType(code, factory);
    } catch (const IllegalArgumentException& e) {
        return e.getMessage();
    }
    return L"";
}

TEST(MarshallableTypeRegistrarTest, RegistrationRules) {
    MarshallableTypeRegistrar registrar;
    const auto inner = &MarshallableTypeRegistrar::factory<Inner>;
    const auto other = &MarshallableTypeRegistrar::factory<Other>;
    EXPECT_EQ(registrationError(registrar, 315, inner), L"");
    EXPECT_EQ(registrationError(registrar, 315, inner), L"");  // same factory again
    EXPECT_EQ(registrationError(registrar, 315, other),
              L"Same type code 315 used by more than one type: modify your model definition");
    EXPECT_EQ(registrationError(registrar, 98, inner), L"Type code 98 is reserved for collections");
    EXPECT_TRUE(registrar.isRegistered(315));
    EXPECT_FALSE(registrar.isRegistered(98));
    EXPECT_EQ(registrar.create(315)->typeCode(), 315);  // the first factory stayed
}

TEST(MarshallableTypeRegistrarTest, CreatesCollectionsItselfAndRejectsUnknownCodes) {
    MarshallableTypeRegistrar empty;
    auto collection = empty.create(98);
    ASSERT_NE(dynamic_cast<MarshallableCollection*>(collection.get()), nullptr);
    EXPECT_TRUE(static_cast<MarshallableCollection*>(collection.get())->empty());
    try {
        empty.create(317);
        ADD_FAILURE() << "created an unknown type";
    } catch (const IllegalArgumentException& e) {
        EXPECT_EQ(e.getMessage(), L"Unknown type code: 317");
    }
}

// Reading an object whose class the input decides goes through the registry
// of the input buffer; an unknown code there is malformed input.
TEST(MarshallableTypeRegistrarTest, AnyObjectReaderUsesTheInputsRegistry) {
    MarshallableTypeRegistrar registrar;
    quarl_test::registerTestModel(registrar);
    quarl_test::Sample written;
    written.any = std::make_unique<Other>(12);
    ByteBuffer buffer = ByteBuffer::allocate(256);
    quarl_communication_dataflow::MarshallingBuffer out(buffer);
    written.marshal(&out);
    buffer.flip();

    {
        quarl_test::Sample read;
        UnmarshallingBuffer in(buffer, &registrar);
        ASSERT_TRUE(read.unmarshal(&in));
        ASSERT_TRUE(read.any);
        EXPECT_TRUE(read.any->equals(written.any.get()));
    }
    MarshallableTypeRegistrar withoutOther;
    withoutOther.registerType(400, &MarshallableTypeRegistrar::factory<quarl_test::Sample>);
    UnmarshallingBuffer in(buffer, &withoutOther, 0);
    quarl_test::Sample read;
    try {
        read.unmarshal(&in);
        ADD_FAILURE() << "read an unregistered nested type";
    } catch (const IllegalArgumentException& e) {
        EXPECT_EQ(e.getMessage(), L"Unknown type code: 316");
    }
}

}  // namespace
