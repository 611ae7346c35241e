#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "marshalling/Marshallable.h"
#include "marshalling/MarshallableConstants.h"

namespace quarl_communication_dataflow {

// Turns a type code met in the input into a new, empty object of the right
// class, which then reads itself. Code 98 is reserved: the registrar creates
// collections itself. Filled once before a connection starts reading (by the
// listeners of that connection), then only read, by the connection's reader
// thread.
class MarshallableTypeRegistrar : public MarshallableConstants {
  public:
    // A function without arguments that returns a new default-constructed
    // object, owned by the caller. Plain function pointers, so that registering
    // the same factory twice can be recognised.
    using Factory = std::unique_ptr<Marshallable> (*)();

    MarshallableTypeRegistrar() = default;
    MarshallableTypeRegistrar(const MarshallableTypeRegistrar&) = delete;
    MarshallableTypeRegistrar& operator=(const MarshallableTypeRegistrar&) = delete;
    virtual ~MarshallableTypeRegistrar();

    // Throws IllegalArgumentException for 98 ("Type code 98 is reserved for
    // collections") and for a code already taken by another factory ("Same
    // type code N used by more than one type: modify your model definition").
    // Registering the same factory again does nothing.
    void registerType(int16_t code, Factory factory);
    bool isRegistered(int16_t code) const;
    // A new object for the code; throws IllegalArgumentException "Unknown type
    // code: N" for a code that is not registered.
    std::unique_ptr<Marshallable> create(int16_t code) const;

    // The factory of a default-constructible class T.
    template <typename T>
    static std::unique_ptr<Marshallable> factory() {
        return std::make_unique<T>();
    }

  private:
    std::unordered_map<int16_t, Factory> factories_;
};

}  // namespace quarl_communication_dataflow
