#pragma once

// Marshallable classes for tests and fuzzing: one attribute of every kind, a
// known nested object, an object chosen by the input, and a collection.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "marshalling/Hash.h"
#include "marshalling/Marshallable.h"
#include "marshalling/MarshallableCollection.h"
#include "marshalling/MarshallableTypeRegistrar.h"

namespace quarl_test {

using quarl_communication_dataflow::ByteBuffer;
using quarl_communication_dataflow::Marshallable;
using quarl_communication_dataflow::MarshallableCollection;
using quarl_communication_dataflow::MarshallableTypeRegistrar;

// A leaf object with one int, under a type code of the test's choosing.
template <int16_t Code>
class Leaf : public Marshallable {
  public:
    Leaf() = default;
    explicit Leaf(int32_t v) : value(v) {}

    int16_t typeCode() const override { return Code; }
    const std::wstring& typeName() const override {
        static const std::wstring name = L"Leaf" + std::to_wstring(Code);
        return name;
    }
    int32_t version() const override { return 9000000; }
    bool equals(const Marshallable* other) const override {
        return Marshallable::equals(other) && static_cast<const Leaf*>(other)->value == value;
    }
    uint32_t hash() const override {
        uint32_t h = Marshallable::hash();
        quarl_communication_dataflow::hashCombine(h, static_cast<uint32_t>(value));
        return h;
    }
    std::unique_ptr<Marshallable> clone() const override { return std::make_unique<Leaf>(*this); }
    int32_t writeObject(int32_t lower, int32_t upper) override {
        const int32_t p = Marshallable::writeObject(lower, upper);
        writeInt(value, -1, -1);
        patchLength(p);
        return p;
    }
    bool readObject(const std::wstring& name, int16_t code, int32_t lower, int32_t upper) override {
        if (!Marshallable::readObject(name, code, lower, upper)) {
            return false;
        }
        value = readInt(0, -1, -1);
        return true;
    }
    void describe(std::wostream& stream, int indent) const override {
        describeOpen(stream, indent);
        describeValue(stream, indent, L"value", L"int", value);
        describeClose(stream, indent);
    }

    int32_t value = 0;
};

using Inner = Leaf<315>;
using Other = Leaf<316>;

// One attribute of every kind, in this wire order: short, int, long, bool,
// byte, ByteBuffer, wstring, Date, a known nested Inner, an object of any
// registered class, and a collection.
class Sample : public Marshallable {
  public:
    static constexpr int16_t kTypeCode = 400;

    Sample() : inner(std::make_unique<Inner>()) {}
    Sample(const Sample& other)
        : Marshallable(other),
          s(other.s),
          i(other.i),
          l(other.l),
          b(other.b),
          c(other.c),
          bytes(other.bytes ? std::make_unique<ByteBuffer>(*other.bytes) : nullptr),
          text(other.text),
          date(other.date),
          inner(other.inner ? std::make_unique<Inner>(*other.inner) : nullptr),
          any(other.any ? other.any->clone() : nullptr),
          list(other.list) {}

    int16_t typeCode() const override { return kTypeCode; }
    const std::wstring& typeName() const override {
        static const std::wstring name = L"Sample";
        return name;
    }
    int32_t version() const override { return 9000000; }
    std::unique_ptr<Marshallable> clone() const override { return std::make_unique<Sample>(*this); }
    bool equals(const Marshallable* other) const override;
    uint32_t hash() const override;
    int32_t writeObject(int32_t lower, int32_t upper) override;
    bool readObject(const std::wstring& name, int16_t code, int32_t lower, int32_t upper) override;
    void describe(std::wostream& stream, int indent) const override;

    int16_t s = 0;
    int32_t i = 0;
    int64_t l = 0;
    bool b = false;
    uint8_t c = 0;
    std::unique_ptr<ByteBuffer> bytes;  // null: the null form
    std::optional<std::wstring> text;   // nullopt: the null form
    std::optional<quarl_util::Date> date;
    std::unique_ptr<Inner> inner;  // null: absent
    std::unique_ptr<Marshallable> any;
    MarshallableCollection list;
};

// Registers every class of this model.
void registerTestModel(MarshallableTypeRegistrar& registrar);

// An object whose version and int attributes the test chooses: each attribute
// is (value, lower bound, upper bound) when written and (default, lower,
// upper) when read, so writers and readers of different versions can meet.
class Versioned : public Marshallable {
  public:
    struct Attribute {
        int32_t value;
        int32_t lower;
        int32_t upper;
    };

    Versioned(int32_t version, std::vector<Attribute> attributes)
        : version_(version), attributes_(std::move(attributes)) {}

    int16_t typeCode() const override { return 401; }
    const std::wstring& typeName() const override {
        static const std::wstring name = L"Versioned";
        return name;
    }
    int32_t version() const override { return version_; }
    std::unique_ptr<Marshallable> clone() const override {
        return std::make_unique<Versioned>(*this);
    }
    int32_t writeObject(int32_t lower, int32_t upper) override {
        const int32_t p = Marshallable::writeObject(lower, upper);
        for (const Attribute& a : attributes_) {
            writeInt(a.value, a.lower, a.upper);
        }
        patchLength(p);
        return p;
    }
    bool readObject(const std::wstring& name, int16_t code, int32_t lower, int32_t upper) override {
        Marshallable::readObject(name, code, lower, upper);
        for (Attribute& a : attributes_) {
            a.value = readInt(a.value, a.lower, a.upper);
        }
        return true;
    }
    void describe(std::wostream&, int) const override {}

    const std::vector<Attribute>& attributes() const { return attributes_; }

  private:
    int32_t version_;
    std::vector<Attribute> attributes_;
};

}  // namespace quarl_test
