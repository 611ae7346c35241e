#include "tests/support/MarshallingTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

#include "marshalling/ByteBuffer.h"
#include "marshalling/MarshallingBuffer.h"
#include "marshalling/UnmarshallingBuffer.h"

namespace quarl_test {

using quarl_communication_dataflow::ByteBuffer;
using quarl_communication_dataflow::Marshallable;
using quarl_communication_dataflow::MarshallableTypeRegistrar;
using quarl_communication_dataflow::MarshallingBuffer;
using quarl_communication_dataflow::UnmarshallingBuffer;

std::vector<uint8_t> marshalled(Marshallable& object) {
    ByteBuffer buffer = ByteBuffer::allocate(64);
    MarshallingBuffer out(buffer);
    object.marshal(&out);
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.position());
}

void unmarshalled(std::vector<uint8_t> bytes, Marshallable& object,
                  const MarshallableTypeRegistrar* registrar) {
    const auto end = static_cast<int32_t>(bytes.size());
    bytes.push_back(0xEE);
    ByteBuffer source = ByteBuffer::wrap(bytes.data(), static_cast<int32_t>(bytes.size()));
    UnmarshallingBuffer in(source, registrar);
    EXPECT_TRUE(object.unmarshal(&in));
    EXPECT_EQ(in.position(), end);
}

std::wstring described(const Marshallable& object, int indent) {
    std::wostringstream text;
    object.describe(text, indent);
    return text.str();
}

}  // namespace quarl_test
