#pragma once

#include <memory>
#include <string>

#include "ipc/IPCMessageMarshallable.h"
#include "marshalling/Hash.h"
#include "marshalling/NullableString.h"

namespace quarl_test {

// An IPC message of the tests' own, with one string attribute `text`. Code
// 330 is used by no message of the system.
class TestNote : public IPCMessageMarshallable {
  public:
    static constexpr int16_t kTypeCode = 330;

    TestNote() = default;
    explicit TestNote(const std::wstring& text) { text_.set(text); }

    const std::wstring& text() const { return text_.get(); }

    int16_t typeCode() const override { return kTypeCode; }
    const std::wstring& typeName() const override {
        static const std::wstring name = L"TestNote";
        return name;
    }
    int32_t version() const override { return kVersion; }
    std::unique_ptr<quarl_communication_dataflow::Marshallable> clone() const override {
        return std::make_unique<TestNote>(*this);
    }
    bool equals(const quarl_communication_dataflow::Marshallable* other) const override {
        const auto* note = dynamic_cast<const TestNote*>(other);
        return IPCMessageMarshallable::equals(other) && note != nullptr &&
               text_.sameText(note->text_);
    }
    uint32_t hash() const override {
        uint32_t h = IPCMessageMarshallable::hash();
        quarl_communication_dataflow::hashCombine(h, text_.hash());
        return h;
    }
    int32_t writeObject(int32_t lower, int32_t upper) override {
        const int32_t p = IPCMessageMarshallable::writeObject(lower, upper);
        writeNullableString(text_);
        patchLength(p);
        return p;
    }
    bool readObject(const std::wstring& name, int16_t code, int32_t lower, int32_t upper) override {
        if (!IPCMessageMarshallable::readObject(name, code, lower, upper)) {
            return false;
        }
        readNullableString(text_);
        return true;
    }
    void describe(std::wostream& stream, int indent) const override {
        describeOpen(stream, indent);
        describeValue(stream, indent, L"text", L"String", text_.storedText());
        describeClose(stream, indent);
    }

  private:
    NullableString text_;
};

}  // namespace quarl_test
