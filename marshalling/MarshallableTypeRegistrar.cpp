#include "marshalling/MarshallableTypeRegistrar.h"

#include <string>

#include "marshalling/MarshallableCollection.h"
#include "marshalling/TypeCodes.h"
#include "util/Exception.h"

namespace quarl_communication_dataflow {

using quarl_util::IllegalArgumentException;

MarshallableTypeRegistrar::~MarshallableTypeRegistrar() = default;

void MarshallableTypeRegistrar::registerType(int16_t code, Factory factory) {
    if (code == TypeCode::kCollection) {
        throw IllegalArgumentException(L"Type code " + std::to_wstring(code) +
                                       L" is reserved for collections");
    }
    const auto [it, added] = factories_.emplace(code, factory);
    if (!added && it->second != factory) {
        throw IllegalArgumentException(L"Same type code " + std::to_wstring(code) +
                                       L" used by more than one type: modify your model "
                                       L"definition");
    }
}

bool MarshallableTypeRegistrar::isRegistered(int16_t code) const {
    return factories_.count(code) != 0;
}

std::unique_ptr<Marshallable> MarshallableTypeRegistrar::create(int16_t code) const {
    if (code == TypeCode::kCollection) {
        return std::make_unique<MarshallableCollection>();
    }
    const auto it = factories_.find(code);
    if (it == factories_.end()) {
        throw IllegalArgumentException(L"Unknown type code: " + std::to_wstring(code));
    }
    return it->second();
}

}  // namespace quarl_communication_dataflow
