#pragma once

// Object layout on the wire (all numbers big-endian):
//
//   Object header, 18 bytes
//     0  2  type code (100 or more; 98 for a collection)
//     2  4  lower version bound under which the object is an attribute of its
//           parent (-1 for a top-level object)
//     6  4  upper version bound
//    10  4  the writing class's version()
//    14  4  length: the bytes that follow this field up to the end of the
//           object
//   then the attributes, base class first, each in declared order.
//
//   Primitive attribute: 10-byte header, then the value (MarshallingBuffer.h)
//     0  2  type code 1..8
//     2  4  lower bound: first class version that has the attribute, or -1
//     6  4  upper bound: last class version that has it, or -1
//
//   Nested object attribute: the object's own complete encoding, its header
//   carrying the attribute's bounds; an absent object is the bare code 55.
//
// Example: a class of version 9000000 with one int attribute 7 (bounds -1, -1)
//   00 xx  FF FF FF FF  FF FF FF FF  00 89 54 40  00 00 00 0E
//   00 02  FF FF FF FF  FF FF FF FF  00 00 00 07
//
// The version bounds let an older reader skip attributes a newer writer added,
// and a newer reader take defaults for attributes an older writer lacked.

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "marshalling/MarshallableConstants.h"
#include "marshalling/MarshallingBuffer.h"
#include "marshalling/NullableString.h"
#include "marshalling/TypeCodes.h"
#include "marshalling/UnmarshallingBuffer.h"

namespace quarl_communication_dataflow {

// Base of every object that crosses a pipe. Objects are plain values owned by
// whoever created them; a parent owns its nested objects. The buffer fields
// are set only while a marshal or unmarshal runs, and one object is never
// marshalled or unmarshalled by two threads at once.
//
// A class overrides writeObject and readObject: each calls its base class
// first, then writes or reads its own attributes in declared order, and
// writeObject finishes with patchLength(p) on the position its base returned.
class Marshallable : public MarshallableConstants {
  public:
    Marshallable() = default;
    Marshallable(const Marshallable& other);
    Marshallable& operator=(const Marshallable& other);
    virtual ~Marshallable();

    virtual int16_t typeCode() const = 0;
    virtual const std::wstring& typeName() const = 0;
    // True for the same object; the base otherwise compares type codes only.
    virtual bool equals(const Marshallable* other) const;
    virtual std::unique_ptr<Marshallable> clone() const = 0;
    // The base hash is the type code; classes combine attributes into it.
    virtual uint32_t hash() const;
    // Writes the header with the given bounds (and, in classes, the
    // attributes); returns the position just after the length field.
    virtual int32_t writeObject(int32_t lower, int32_t upper);
    // Writes this object as a top-level object (bounds -1, -1).
    virtual void marshal(MarshallingBuffer* output);
    // Reads the header (and, in classes, the attributes); false when the
    // object cannot be read.
    virtual bool readObject(const std::wstring& typeName, int16_t typeCode, int32_t lower,
                            int32_t upper);
    // Reads this object from the position and leaves the position at the
    // object's end, whatever the attributes consumed. Malformed input throws
    // an exception of the quarl_util::Exception family.
    virtual bool unmarshal(UnmarshallingBuffer* input);
    virtual int32_t version() const = 0;
    // Model text: the object as tagged lines, one tab per indentation level.
    virtual void describe(std::wostream& stream, int indent) const = 0;

    // The version found in the header of the object being read.
    int32_t writerVersion() const { return writerVersion_; }

  protected:
    // Attribute writers: header (code, lower, upper), then the value.
    void writeShort(int16_t value, int32_t lower, int32_t upper);
    void writeInt(int32_t value, int32_t lower, int32_t upper);
    void writeLong(int64_t value, int32_t lower, int32_t upper);
    void writeBool(bool value, int32_t lower, int32_t upper);
    void writeByte(uint8_t value, int32_t lower, int32_t upper);
    void writeByteBuffer(const ByteBuffer& value, int32_t lower, int32_t upper);
    void writeString(const std::wstring& value, int32_t lower, int32_t upper);
    void writeDate(const quarl_util::Date& value, int32_t lower, int32_t upper);
    // A nullable string attribute with bounds -1, -1: its get(), so the null
    // form (count 0) while the flag is set.
    void writeNullableString(const NullableString& value);
    // A null object writes the absent code 55.
    void writeObjectAttribute(Marshallable* object, int32_t lower, int32_t upper);
    // Patches the length field that ends just before `afterLength`.
    void patchLength(int32_t afterLength);

    // Attribute readers: the value when the attribute is present, the default
    // when it is absent. Strings, buffers and dates come back as values the
    // caller owns; nullopt / nullptr is the null form (also when the default
    // is the null constant and the attribute is absent).
    int16_t readShort(int16_t defaultValue, int32_t lower, int32_t upper);
    int32_t readInt(int32_t defaultValue, int32_t lower, int32_t upper);
    int64_t readLong(int64_t defaultValue, int32_t lower, int32_t upper);
    bool readBool(bool defaultValue, int32_t lower, int32_t upper);
    uint8_t readByte(uint8_t defaultValue, int32_t lower, int32_t upper);
    std::unique_ptr<ByteBuffer> readByteBuffer(const ByteBuffer& defaultValue, int32_t lower,
                                               int32_t upper);
    std::optional<std::wstring> readString(const std::wstring& defaultValue, int32_t lower,
                                           int32_t upper);
    std::optional<quarl_util::Date> readDate(const quarl_util::Date& defaultValue, int32_t lower,
                                             int32_t upper);
    // A nullable string attribute with bounds -1, -1, through assignRead (the
    // attribute's own default when it is absent).
    void readNullableString(NullableString& value);
    // Fills `object`, whose class the caller knows; false when it is absent
    // or could not be read.
    bool readObjectAttribute(Marshallable* object, int32_t lower, int32_t upper);
    // Reads a nested object whose class the input decides, through the input's
    // type registry; nullptr when absent. Collections are never taken here.
    std::unique_ptr<Marshallable> readAnyObjectAttribute(const std::wstring& typeName,
                                                         int32_t lower, int32_t upper);

    // Model-text pieces shared by every class.
    static void describeIndent(std::wostream& stream, int indent);
    void describeOpen(std::wostream& stream, int indent) const;
    void describeClose(std::wostream& stream, int indent) const;
    static void describeValue(std::wostream& stream, int indent, const wchar_t* name,
                              const wchar_t* word, const std::wstring& value);
    static void describeValue(std::wostream& stream, int indent, const wchar_t* name,
                              const wchar_t* word, int64_t value);
    static void describeNested(std::wostream& stream, int indent, const wchar_t* name,
                               const wchar_t* declaredType, const Marshallable* nested);

    MarshallingBuffer* output() const { return output_; }
    UnmarshallingBuffer* input() const { return input_; }

  private:
    // Reads this object as a nested attribute or top-level object: notes the
    // object end, reads, and moves the input to the end.
    bool readFrom(UnmarshallingBuffer* input, int32_t lower, int32_t upper);
    void writeAttributeHeader(int16_t code, int32_t lower, int32_t upper);
    // Positions the input at the value of the attribute declared with `code`
    // and bounds [lower, upper] and returns true, or returns false with the
    // input where the next attribute's search must start.
    bool findAttribute(int16_t code, int32_t lower, int32_t upper);
    void skipValue(int16_t code, int32_t objectLength);

    MarshallingBuffer* output_ = nullptr;   // set while a marshal runs
    UnmarshallingBuffer* input_ = nullptr;  // set while an unmarshal runs
    int32_t writerVersion_ = 0;             // version in the header being read
    int32_t objectEnd_ = 0;                 // input position after this object
};

}  // namespace quarl_communication_dataflow
