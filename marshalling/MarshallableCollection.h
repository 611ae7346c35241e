#pragma once

// Collection layout (code 98, version -1):
//   18-byte object header (code 98, bounds, FF FF FF FF, length)
//   4  element count
//   2  type code of the first element (only when the count is not 0)
//   then each element as a complete object with bounds -1, -1.
// Example, empty: 00 62 FF FF FF FF FF FF FF FF FF FF FF FF 00 00 00 04
//                 00 00 00 00

#include <cstddef>
#include <memory>
#include <vector>

#include "marshalling/Marshallable.h"

namespace quarl_communication_dataflow {

// A marshallable list of marshallable objects, in insertion order. It owns
// its elements. A parent reads its collection attribute with the known-object
// reader into a collection it already holds; reading replaces the elements,
// and elements whose type the input's registry does not know are skipped.
class MarshallableCollection : public Marshallable {
  public:
    MarshallableCollection() = default;
    MarshallableCollection(const MarshallableCollection& other);
    MarshallableCollection& operator=(const MarshallableCollection& other);
    ~MarshallableCollection() override;

    std::size_t size() const { return elements_.size(); }
    bool empty() const { return elements_.empty(); }
    Marshallable* at(std::size_t index) const { return elements_.at(index).get(); }
    void append(std::unique_ptr<Marshallable> element);
    void removeLast();
    void clearElements();

    int16_t typeCode() const override;
    const std::wstring& typeName() const override;
    // Same size, and each element here equals at least one element there:
    // order is not compared.
    bool equals(const Marshallable* other) const override;
    std::unique_ptr<Marshallable> clone() const override;
    int32_t writeObject(int32_t lower, int32_t upper) override;
    bool readObject(const std::wstring& typeName, int16_t typeCode, int32_t lower,
                    int32_t upper) override;
    int32_t version() const override;
    // No line of its own: each element at the same indent, in order.
    void describe(std::wostream& stream, int indent) const override;

  private:
    std::vector<std::unique_ptr<Marshallable>> elements_;
};

}  // namespace quarl_communication_dataflow
