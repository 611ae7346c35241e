#pragma once

#include <cstdint>

namespace quarl_communication_dataflow {

// The 16-bit code that starts every attribute and every object on the wire.
// 1 to 8 are primitive attributes, 55 marks an absent nested object, 98 is a
// collection and 100 or more is one object of a marshallable class. The codes
// 9 to 54, 56 to 97 and 99 are not used.
namespace TypeCode {
constexpr int16_t kShort = 1;
constexpr int16_t kInt = 2;
constexpr int16_t kLong = 3;
constexpr int16_t kBool = 4;
constexpr int16_t kByte = 5;
constexpr int16_t kByteBuffer = 6;
constexpr int16_t kString = 7;
constexpr int16_t kDate = 8;
constexpr int16_t kAbsentObject = 55;
constexpr int16_t kHighestPrimitive = 97;  // codes above are objects or collections
constexpr int16_t kCollection = 98;
constexpr int16_t kFirstClass = 100;
}  // namespace TypeCode

// Sizes of the fixed headers on the wire.
constexpr int32_t kAttributeHeaderSize = 10;  // code, lower bound, upper bound
constexpr int32_t kObjectHeaderSize = 18;     // code, bounds, version, length
constexpr int32_t kObjectLengthOffset = 14;   // offset of the length field
constexpr int32_t kUnbounded = -1;            // an open version bound

}  // namespace quarl_communication_dataflow
