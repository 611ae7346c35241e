#pragma once

// Marshalling round trips for byte-layout tests.

#include <cstdint>
#include <string>
#include <vector>

#include "marshalling/Marshallable.h"
#include "marshalling/MarshallableTypeRegistrar.h"

namespace quarl_test {

// The bytes of `object` marshalled as a top-level object.
std::vector<uint8_t> marshalled(quarl_communication_dataflow::Marshallable& object);

// Reads `object` from `bytes` followed by one stray byte, and expects the read
// to succeed and to end exactly at the object's end.
void unmarshalled(std::vector<uint8_t> bytes, quarl_communication_dataflow::Marshallable& object,
                  const quarl_communication_dataflow::MarshallableTypeRegistrar* registrar);
inline void unmarshalled(std::vector<uint8_t> bytes,
                         quarl_communication_dataflow::Marshallable& object,
                         const quarl_communication_dataflow::MarshallableTypeRegistrar& registrar) {
    unmarshalled(std::move(bytes), object, &registrar);
}

// The model text of `object` at the given indent.
std::wstring described(const quarl_communication_dataflow::Marshallable& object, int indent);

}  // namespace quarl_test
