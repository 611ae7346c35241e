#pragma once

// DLPContentMarshallable on the wire (version 9000000, attributes with bounds
// -1, -1). It travels only nested inside a DLPBrowserRequestMarshallable:
//
//   0  2  00 F3        type code 243
//   2  4  FF FF FF FF  lower bound (the attribute's: -1)
//   6  4  FF FF FF FF  upper bound
//  10  4  00 89 54 40  version 9000000
//  14  4  length of what follows
//  18 14+ contentName: 00 07, FF FF FF FF, FF FF FF FF, byte count, text
//  .. 14+ contentPath: String
//  .. 14+ key: String
//  .. 12  isComplete: 00 04, FF FF FF FF, FF FF FF FF, 00 00 or 00 01

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "dlp/DLPRequestContentMarshallable.h"
#include "marshalling/NullableString.h"

// The description of one content file: name and path (base class), the mask
// key of the file as upper-case hexadecimal text, and whether the file was
// closed as complete. key is nullable, default the empty string; isComplete
// defaults to false.
//
// A plain value, used by one thread at a time.
class DLPContentMarshallable : public DLPRequestContentMarshallable {
  public:
    static constexpr int16_t kTypeCode = 243;
    static constexpr int32_t kVersion = 9000000;
    // "DLPContentMarshallable"; one constant for the process.
    static const std::wstring& staticTypeName();
    // A new default instance, owned by the caller (a type registry factory).
    static std::unique_ptr<quarl_communication_dataflow::Marshallable> create();

    DLPContentMarshallable();
    // Copies the stored values; the copy's null flags are clear.
    DLPContentMarshallable(const DLPContentMarshallable& other);
    DLPContentMarshallable& operator=(const DLPContentMarshallable& other);
    ~DLPContentMarshallable() override;

    const std::wstring& getKey() const { return key_.get(); }
    void setKey(const std::wstring& value) { key_.set(value); }

    bool getIsComplete() const { return isComplete_; }
    void setIsComplete(bool value) { isComplete_ = value; }

    int16_t typeCode() const override { return kTypeCode; }
    const std::wstring& typeName() const override { return staticTypeName(); }
    int32_t version() const override { return kVersion; }
    // The base comparison, then key (stored text) and isComplete.
    bool equals(const quarl_communication_dataflow::Marshallable* other) const override;
    uint32_t hash() const override;
    std::unique_ptr<quarl_communication_dataflow::Marshallable> clone() const override;
    int32_t writeObject(int32_t lower, int32_t upper) override;
    bool readObject(const std::wstring& typeName, int16_t typeCode, int32_t lower,
                    int32_t upper) override;
    // Four lines: the open tag, key and isComplete (1 or 0), the close tag.
    void describe(std::wostream& stream, int indent) const override;

    // A clone with the static type, owned by the caller.
    std::unique_ptr<DLPContentMarshallable> cloneContent() const;

  private:
    NullableString key_;       // mask key of the file, upper-case hexadecimal
    bool isComplete_ = false;  // the file was closed as complete
};
