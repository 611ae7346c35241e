#pragma once

// The attribute part that every IPC message starts with (object header as in
// marshalling/Marshallable.h, version 1000000, all bounds -1):
//
//   0  2  00 07        commonString: a wstring attribute
//   2  4  FF FF FF FF  lower bound
//   6  4  FF FF FF FF  upper bound
//  10  4  byte count 2n (0 for null or empty), then n UTF-16 code units
//
// A subclass's attributes follow it.

#include <cstdint>
#include <memory>
#include <string>

#include "marshalling/Marshallable.h"
#include "marshalling/NullableString.h"

// Abstract base of every message that crosses an IPC connection. It holds the
// nullable string `commonString` (default empty): the format carries it and
// copies and reads fill it, but this system never assigns or consults it, so
// every message it sends carries it as an empty string. Model text never shows
// it.
//
// Subclasses supply the type code, type name, version, clone and describe, and
// call this class first from writeObject and readObject. Messages are plain
// values, used by one thread at a time.
class IPCMessageMarshallable : public quarl_communication_dataflow::Marshallable {
  public:
    // The version of every IPC message class of this system.
    static constexpr int32_t kVersion = 1000000;

    ~IPCMessageMarshallable() override;

    // The stored text, or the null-string constant (by identity) when null.
    const std::wstring& getCommonString() const { return commonString_.get(); }
    // The null-string constant makes it null; any other string is copied.
    void setCommonString(const std::wstring& value) { commonString_.set(value); }

    // The same object, or `other` is an IPC message with the same type code
    // and the same commonString text.
    bool equals(const quarl_communication_dataflow::Marshallable* other) const override;
    // The type code combined with the hash of the commonString text.
    uint32_t hash() const override;
    // Header, then commonString; patches the length. Returns the position just
    // after the length field, for the subclass's own patch.
    int32_t writeObject(int32_t lower, int32_t upper) override;
    // Header, then commonString (length 0: null; absent: the default, not null).
    bool readObject(const std::wstring& typeName, int16_t typeCode, int32_t lower,
                    int32_t upper) override;

    // clone() as an IPC message, owned by the caller.
    std::unique_ptr<IPCMessageMarshallable> cloneMessage() const;

  protected:
    IPCMessageMarshallable();
    // Copies the stored text; the copy's null flag is clear.
    IPCMessageMarshallable(const IPCMessageMarshallable& other);
    IPCMessageMarshallable& operator=(const IPCMessageMarshallable& other);

  private:
    NullableString commonString_;
};
