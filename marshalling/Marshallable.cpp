/*
 * Writes and reads the header and attributes that objects share on the wire. marshal and unmarshal
 * set a buffer field for the length of the call, and the virtual writeObject and readObject work
 * in between through the typed helpers. A write leaves the length as 0 until patchLength fills it
 * in. On reading, readFrom notes where the object ends and readObject stores the writer's version;
 * findAttribute, behind the typed readers, depends on both. That search moves forward, so
 * attributes must be read in the order they were written.
 */
#include "marshalling/Marshallable.h"

#include <string>

#include "marshalling/MarshallableTypeRegistrar.h"
#include "util/Exception.h"

namespace quarl_communication_dataflow {

using quarl_util::IllegalArgumentException;
using quarl_util::IllegalStateException;

namespace {

// A nested object's header goes on for these 8 bytes, 4 of version and 4 of length, after the 10
// it shares with a primitive attribute.
constexpr int32_t kObjectVersionAndLengthSize = 8;

// A version v lies within [x, y] unless it is below a set lower bound or above
// a set upper bound (-1 leaves that end open).
bool within(int32_t v, int32_t x, int32_t y) {
    // With bounds 3 and -1, version 5 passes because the open end is not tested; with bounds -1
    // and 4 it fails because 5 > 4.
    return !((x != kUnbounded && v < x) || (y != kUnbounded && v > y));
}

// Clears a buffer field when a marshal or unmarshal ends, also by exception.
template <typename T>
class FieldScope {
  public:
    // The field is held by reference so that the destructor can reset the owner's pointer. It
    // resets to nullptr, not to an earlier value, so two scopes on one field must not overlap.
    FieldScope(T*& field, T* value) : field_(field) { field_ = value; }
    FieldScope(const FieldScope&) = delete;
    FieldScope& operator=(const FieldScope&) = delete;
    ~FieldScope() { field_ = nullptr; }

  private:
    T*& field_;
};

}  // namespace

// Nothing is taken from the source: buffer pointers, writer version and object end belong to a
// call in progress, so a copy starts with the initial values.
Marshallable::Marshallable(const Marshallable&) : MarshallableConstants() {}

Marshallable& Marshallable::operator=(const Marshallable&) {
    return *this;
}

Marshallable::~Marshallable() = default;

bool Marshallable::equals(const Marshallable* other) const {
    return other == this || (other != nullptr && other->typeCode() == typeCode());
}

uint32_t Marshallable::hash() const {
    return static_cast<uint16_t>(typeCode());
}

// version() is virtual, so the header carries the version of the object's actual class. output_
// must already be set, by marshal or by a parent's writeObjectAttribute.
int32_t Marshallable::writeObject(int32_t lower, int32_t upper) {
    output_->putHeaderAndInt(typeCode(), lower, upper, version());
    return output_->putInt(0);  // length, patched once the attributes are written
}

void Marshallable::marshal(MarshallingBuffer* output) {
    FieldScope<MarshallingBuffer> scope(output_, output);
    writeObject(kUnbounded, kUnbounded);
}

bool Marshallable::readObject(const std::wstring&, int16_t, int32_t, int32_t) {
    input_->getShort();  // type code: the caller chose the class already
    input_->getInt();    // bounds: the caller's declaration is what counts
    input_->getInt();
    // findAttribute compares this with the reader's version, so an override must call the base
    // before it reads an attribute.
    writerVersion_ = input_->getInt();
    input_->getInt();  // length: objectEnd_ was taken from it already
    return true;
}

bool Marshallable::unmarshal(UnmarshallingBuffer* input) {
    return readFrom(input, kUnbounded, kUnbounded);
}

bool Marshallable::readFrom(UnmarshallingBuffer* input, int32_t lower, int32_t upper) {
    FieldScope<UnmarshallingBuffer> scope(input_, input);
    // The end is worked out while the input still stands at the object's header, before readObject
    // consumes it.
    objectEnd_ = input->objectEnd();
    input->enterObject(objectEnd_);
    bool ok = false;
    try {
        ok = readObject(typeName(), typeCode(), lower, upper);
    } catch (...) {
        input->leaveObject();
        throw;
    }
    input->leaveObject();
    // Attributes that a newer writer appended and this class did not ask for are passed over here,
    // so the parent's next search starts on a fresh header.
    input->position(objectEnd_);
    return ok;
}

void Marshallable::writeAttributeHeader(int16_t code, int32_t lower, int32_t upper) {
    output_->putHeader(code, lower, upper);
}

void Marshallable::writeShort(int16_t value, int32_t lower, int32_t upper) {
    output_->putHeaderAndShort(TypeCode::kShort, lower, upper, value);
}

void Marshallable::writeInt(int32_t value, int32_t lower, int32_t upper) {
    output_->putHeaderAndInt(TypeCode::kInt, lower, upper, value);
}

void Marshallable::writeLong(int64_t value, int32_t lower, int32_t upper) {
    output_->putHeaderAndLong(TypeCode::kLong, lower, upper, value);
}

void Marshallable::writeBool(bool value, int32_t lower, int32_t upper) {
    output_->putHeaderAndShort(TypeCode::kBool, lower, upper, value ? 1 : 0);
}

void Marshallable::writeByte(uint8_t value, int32_t lower, int32_t upper) {
    writeAttributeHeader(TypeCode::kByte, lower, upper);
    output_->putByte(value);
}

void Marshallable::writeByteBuffer(const ByteBuffer& value, int32_t lower, int32_t upper) {
    writeAttributeHeader(TypeCode::kByteBuffer, lower, upper);
    // The caller's own object is handed on, because the null constant is known by its address and
    // a copy would lose that.
    output_->putByteBuffer(value);
}

void Marshallable::writeString(const std::wstring& value, int32_t lower, int32_t upper) {
    writeAttributeHeader(TypeCode::kString, lower, upper);
    output_->putString(value);
}

void Marshallable::writeNullableString(const NullableString& value) {
    writeString(value.get(), kUnbounded, kUnbounded);
}

void Marshallable::writeDate(const quarl_util::Date& value, int32_t lower, int32_t upper) {
    writeAttributeHeader(TypeCode::kDate, lower, upper);
    output_->putDate(value);
}

void Marshallable::writeObjectAttribute(Marshallable* object, int32_t lower, int32_t upper) {
    if (object == nullptr) {
        output_->putShort(TypeCode::kAbsentObject);
        return;
    }
    // The child writes straight into the parent's buffer. writeObject is called rather than
    // marshal because marshal would replace the attribute's bounds with -1.
    FieldScope<MarshallingBuffer> scope(object->output_, output_);
    object->writeObject(lower, upper);
}

void Marshallable::patchLength(int32_t afterLength) {
    // For a header at position 0 and one int attribute, afterLength is 18 and the position 32, so
    // 14 goes into bytes 14 to 17. In a class chain each override patches again, and the last
    // call, from the most derived class, leaves the full length.
    output_->patchInt(afterLength - 4, output_->position() - afterLength);
}

// The input must stand just after the attribute's header, for an object also after its version and
// length.
void Marshallable::skipValue(int16_t code, int32_t objectLength) {
    if (code > TypeCode::kHighestPrimitive) {
        input_->skip(objectLength);
        return;
    }
    switch (code) {
        case TypeCode::kShort:
        case TypeCode::kBool:
            input_->skip(2);
            return;
        case TypeCode::kInt:
            input_->skip(4);
            return;
        case TypeCode::kLong:
        case TypeCode::kDate:
            input_->skip(8);
            return;
        case TypeCode::kByte:
            input_->skip(1);
            return;
        case TypeCode::kByteBuffer:
        case TypeCode::kString:
            // getInt moves past the count before skip moves over that many bytes.
            input_->skip(input_->getInt());
            return;
        default:
            throw IllegalArgumentException(L"Unknown type code for marshallable attribute: " +
                                           std::to_wstring(code));
    }
}

// Each pass reads one header. When the writer's version is newer, the bounds in that header
// decide; otherwise the caller's lower and upper do. A false result leaves the input either on the
// untouched header, for the next search to try, or past what was dropped.
bool Marshallable::findAttribute(int16_t code, int32_t lower, int32_t upper) {
    UnmarshallingBuffer& in = *input_;
    const int32_t reader = version();
    const int32_t writer = writerVersion_;
    for (;;) {
        const int32_t start = in.position();
        // Two bytes left at the end may be a bare absent marker; it gives the same false here and
        // is passed over when readFrom moves to the end.
        if (start >= objectEnd_ || objectEnd_ - start < kAttributeHeaderSize) {
            return false;
        }
        int16_t found = 0;
        int32_t first = 0;  // first version with the attribute
        int32_t last = 0;   // last version with it
        // The whole header in one look when the input holds it; otherwise
        // field by field, so that a short input fails where it always did.
        const bool whole = in.peekHeader(found, first, last);
        if (!whole) {
            found = in.getShort();
        }
        if (found == TypeCode::kAbsentObject) {
            // The bare absent-object marker has no bounds: it answers a search
            // for an object; for any other attribute it stays for the next.
            in.position(code <= TypeCode::kHighestPrimitive ? start : start + 2);
            return false;
        }
        if (whole) {
            in.position(start + kAttributeHeaderSize);
        } else {
            first = in.getInt();
            last = in.getInt();
        }
        int32_t length = 0;
        if (found > TypeCode::kHighestPrimitive) {
            if (objectEnd_ - in.position() < kObjectVersionAndLengthSize) {
                in.position(start);
                return false;
            }
            in.getInt();  // the nested object's version: its reader takes it
            length = in.getInt();
        }
        if (reader < writer) {
            // An older reader goes by the bounds the writer recorded.
            if (reader < first) {
                // Reader 3, writer 5, first 4: the value is skipped and the loop tries the next
                // header for the same request.
                skipValue(found, length);  // newer than this reader: next one
                continue;
            }
            // Reader 3, writer 5, bounds 2 to 4: the writer's version lies outside the recorded
            // range, so the value is dropped and the caller takes its default.
            if (!within(writer, first, last)) {
                skipValue(found, length);
                return false;
            }
        } else {
            // A reader as new as the writer goes by its own declaration.
            const bool readerHas = within(reader, lower, upper);
            const bool writerHas = within(writer, lower, upper);
            // With lower 5, reader 6 and writer 4, the header here belongs to a later attribute,
            // so the input goes back to it. With upper 5, reader 6 and writer 5, the writer sent a
            // value this reader no longer has, so it is skipped.
            if (!(readerHas && writerHas)) {
                if (readerHas || writer < lower) {
                    in.position(start);  // the writer never wrote it: consume nothing
                } else {
                    skipValue(found, length);
                }
                return false;
            }
        }
        if (found != code) {
            // Not the declared type: absent. Its value is skipped so that the
            // next attribute's search starts at the next attribute.
            skipValue(found, length);
            return false;
        }
        if (code > TypeCode::kHighestPrimitive) {
            in.position(start);  // the nested reader reads its own header
        }
        return true;
    }
}

int16_t Marshallable::readShort(int16_t defaultValue, int32_t lower, int32_t upper) {
    // The input stands on the value only after a true result; getShort after a false one would eat
    // into the next header.
    return findAttribute(TypeCode::kShort, lower, upper) ? input_->getShort() : defaultValue;
}

int32_t Marshallable::readInt(int32_t defaultValue, int32_t lower, int32_t upper) {
    return findAttribute(TypeCode::kInt, lower, upper) ? input_->getInt() : defaultValue;
}

int64_t Marshallable::readLong(int64_t defaultValue, int32_t lower, int32_t upper) {
    return findAttribute(TypeCode::kLong, lower, upper) ? input_->getLong() : defaultValue;
}

bool Marshallable::readBool(bool defaultValue, int32_t lower, int32_t upper) {
    return findAttribute(TypeCode::kBool, lower, upper) ? input_->getBool() : defaultValue;
}

uint8_t Marshallable::readByte(uint8_t defaultValue, int32_t lower, int32_t upper) {
    return findAttribute(TypeCode::kByte, lower, upper) ? input_->getByte() : defaultValue;
}

std::unique_ptr<ByteBuffer> Marshallable::readByteBuffer(const ByteBuffer& defaultValue,
                                                         int32_t lower, int32_t upper) {
    if (findAttribute(TypeCode::kByteBuffer, lower, upper)) {
        return input_->getByteBuffer();
    }
    if (isNull(defaultValue)) {
        return nullptr;
    }
    return std::make_unique<ByteBuffer>(defaultValue);
}

std::optional<std::wstring> Marshallable::readString(const std::wstring& defaultValue,
                                                     int32_t lower, int32_t upper) {
    if (findAttribute(TypeCode::kString, lower, upper)) {
        return input_->getString();
    }
    if (isNull(defaultValue)) {
        return std::nullopt;
    }
    return defaultValue;
}

void Marshallable::readNullableString(NullableString& value) {
    value.assignRead(readString(value.defaultValue(), kUnbounded, kUnbounded));
}

std::optional<quarl_util::Date> Marshallable::readDate(const quarl_util::Date& defaultValue,
                                                       int32_t lower, int32_t upper) {
    if (findAttribute(TypeCode::kDate, lower, upper)) {
        return input_->getDate();
    }
    // nullDate() and defaultDate() both hold 0, yet the first gives nullopt and the second a date,
    // because the address decides.
    if (isNull(defaultValue)) {
        return std::nullopt;
    }
    return defaultValue;
}

bool Marshallable::readObjectAttribute(Marshallable* object, int32_t lower, int32_t upper) {
    // object must not be null, since its type code is what the search looks for. On success the
    // input is back on the nested header, where readFrom has to start. The nested object keeps its
    // own end and writer version, so the parent's stay valid.
    if (!findAttribute(object->typeCode(), lower, upper)) {
        return false;
    }
    return object->readFrom(input_, lower, upper);
}

std::unique_ptr<Marshallable> Marshallable::readAnyObjectAttribute(const std::wstring& typeName,
                                                                   int32_t lower, int32_t upper) {
    UnmarshallingBuffer& in = *input_;
    while (objectEnd_ - in.position() >= 2) {
        const int32_t start = in.position();
        const int16_t code = in.getShort();
        if (code == TypeCode::kAbsentObject) {
            return nullptr;
        }
        // Codes above the primitives but below kFirstClass, such as a collection's, fall through
        // and are skipped by their length.
        if (code >= TypeCode::kFirstClass) {
            in.position(start);
            if (in.registrar() == nullptr) {
                throw IllegalStateException(L"No type registry to read " + typeName);
            }
            std::unique_ptr<Marshallable> object = in.registrar()->create(code);
            if (!readObjectAttribute(object.get(), lower, upper)) {
                return nullptr;
            }
            return object;
        }
        // An attribute in the way: skip it whole and look at the next one.
        in.getInt();
        in.getInt();
        int32_t length = 0;
        if (code > TypeCode::kHighestPrimitive) {
            in.getInt();
            length = in.getInt();
        }
        skipValue(code, length);
    }
    return nullptr;
}

void Marshallable::describeIndent(std::wostream& stream, int indent) {
    for (int i = 0; i < indent; ++i) {
        stream << L'\t';
    }
}

void Marshallable::describeOpen(std::wostream& stream, int indent) const {
    describeIndent(stream, indent);
    stream << L'<' << typeName() << L">\n";
}

void Marshallable::describeClose(std::wostream& stream, int indent) const {
    describeIndent(stream, indent);
    stream << L"</" << typeName() << L">\n";
}

void Marshallable::describeValue(std::wostream& stream, int indent, const wchar_t* name,
                                 const wchar_t* word, const std::wstring& value) {
    describeIndent(stream, indent + 1);
    stream << L'<' << name << L" type=" << word << L'>' << value << L"</" << name << L">\n";
}

void Marshallable::describeValue(std::wostream& stream, int indent, const wchar_t* name,
                                 const wchar_t* word, int64_t value) {
    describeValue(stream, indent, name, word, std::to_wstring(value));
}

void Marshallable::describeNested(std::wostream& stream, int indent, const wchar_t* name,
                                  const wchar_t* declaredType, const Marshallable* nested) {
    describeIndent(stream, indent + 1);
    stream << L'<' << name << L" type=\"" << declaredType << L"\">\n";
    // A null object leaves an empty tag pair; a present one is described one level below it.
    if (nested != nullptr) {
        nested->describe(stream, indent + 2);
    }
    describeIndent(stream, indent + 1);
    stream << L"</" << name << L">\n";
}

}  // namespace quarl_communication_dataflow
