#include "tests/marshalling/TestModel.h"

namespace quarl_test {

using quarl_communication_dataflow::hashCombine;
using quarl_communication_dataflow::hashString;
using quarl_communication_dataflow::hashValue;

namespace {
bool sameBytes(const ByteBuffer* a, const ByteBuffer* b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    if (a->remaining() != b->remaining()) {
        return false;
    }
    for (int32_t k = 0; k < a->remaining(); ++k) {
        if (a->get(a->position() + k) != b->get(b->position() + k)) {
            return false;
        }
    }
    return true;
}

bool sameObject(const Marshallable* a, const Marshallable* b) {
    return a == nullptr ? b == nullptr : a->equals(b);
}
}  // namespace

bool Sample::equals(const Marshallable* other) const {
    if (other == this) {
        return true;
    }
    if (!Marshallable::equals(other)) {
        return false;
    }
    const auto* o = static_cast<const Sample*>(other);
    return s == o->s && i == o->i && l == o->l && b == o->b && c == o->c &&
           sameBytes(bytes.get(), o->bytes.get()) && text == o->text && date == o->date &&
           sameObject(inner.get(), o->inner.get()) && sameObject(any.get(), o->any.get()) &&
           list.equals(&o->list);
}

uint32_t Sample::hash() const {
    uint32_t h = Marshallable::hash();
    hashCombine(h, static_cast<uint32_t>(s));
    hashCombine(h, static_cast<uint32_t>(i));
    hashCombine(h, hashValue(l));
    hashCombine(h, b ? 1u : 0u);
    hashCombine(h, c);
    hashCombine(h, text ? hashString(*text) : 0u);
    hashCombine(h, date ? hashValue(date->getTime()) : 0u);
    hashCombine(h, inner ? inner->hash() : 0u);
    hashCombine(h, any ? any->hash() : 0u);
    return h;
}

int32_t Sample::writeObject(int32_t lower, int32_t upper) {
    const int32_t p = Marshallable::writeObject(lower, upper);
    writeShort(s, -1, -1);
    writeInt(i, -1, -1);
    writeLong(l, -1, -1);
    writeBool(b, -1, -1);
    writeByte(c, -1, -1);
    writeByteBuffer(bytes ? *bytes : nullByteBuffer(), -1, -1);
    writeString(text ? *text : nullString(), -1, -1);
    writeDate(date ? *date : nullDate(), -1, -1);
    writeObjectAttribute(inner.get(), -1, -1);
    writeObjectAttribute(any.get(), -1, -1);
    writeObjectAttribute(&list, -1, -1);
    patchLength(p);
    return p;
}

bool Sample::readObject(const std::wstring& name, int16_t code, int32_t lower, int32_t upper) {
    if (!Marshallable::readObject(name, code, lower, upper)) {
        return false;
    }
    s = readShort(0, -1, -1);
    i = readInt(0, -1, -1);
    l = readLong(0, -1, -1);
    b = readBool(false, -1, -1);
    c = readByte(0, -1, -1);
    bytes = readByteBuffer(defaultByteBuffer(), -1, -1);
    text = readString(defaultString(), -1, -1);
    date = readDate(defaultDate(), -1, -1);
    auto nested = std::make_unique<Inner>();
    inner = readObjectAttribute(nested.get(), -1, -1) ? std::move(nested) : nullptr;
    any = readAnyObjectAttribute(L"Marshallable", -1, -1);
    readObjectAttribute(&list, -1, -1);
    return true;
}

void Sample::describe(std::wostream& stream, int indent) const {
    describeOpen(stream, indent);
    describeValue(stream, indent, L"i", L"int", i);
    describeValue(stream, indent, L"l", L"long", l);
    describeValue(stream, indent, L"b", L"boolean", b ? 1 : 0);
    describeValue(stream, indent, L"text", L"String", text ? *text : std::wstring());
    describeNested(stream, indent, L"inner", L"Leaf315", inner.get());
    describeNested(stream, indent, L"list", L"MarshallableCollection<Leaf315>", &list);
    describeClose(stream, indent);
}

void registerTestModel(MarshallableTypeRegistrar& registrar) {
    registrar.registerType(Sample::kTypeCode, &MarshallableTypeRegistrar::factory<Sample>);
    registrar.registerType(315, &MarshallableTypeRegistrar::factory<Inner>);
    registrar.registerType(316, &MarshallableTypeRegistrar::factory<Other>);
}

}  // namespace quarl_test
