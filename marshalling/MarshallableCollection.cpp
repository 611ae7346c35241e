/*
 * Keeps an owned list of objects and moves it over the wire as a count followed by complete
 * objects. Writing marshals each element into the collection's own buffer, so each carries its own
 * header and length. Reading relies on those headers: the type code picks the class through the
 * input's registrar, and the length gives the place of the next element even when the class is
 * unknown.
 */
#include "marshalling/MarshallableCollection.h"

#include <limits>
#include <utility>

#include "marshalling/MarshallableTypeRegistrar.h"
#include "marshalling/TypeCodes.h"

namespace quarl_communication_dataflow {

namespace {
const std::wstring kTypeName = L"MarshallableCollection";
constexpr int32_t kVersion = -1;
}  // namespace

MarshallableCollection::MarshallableCollection(const MarshallableCollection& other)
    : Marshallable(other) {
    elements_.reserve(other.elements_.size());
    for (const auto& element : other.elements_) {
        // clone keeps each element's actual class, and the copy shares no element with the source.
        elements_.push_back(element->clone());
    }
}

MarshallableCollection& MarshallableCollection::operator=(const MarshallableCollection& other) {
    if (this != &other) {
        // The copy is completed before the old elements are given up, so a clone that throws
        // leaves this collection as it was.
        MarshallableCollection copy(other);
        elements_ = std::move(copy.elements_);
    }
    return *this;
}

MarshallableCollection::~MarshallableCollection() {
    clearElements();
}

// element must not be null: copying, comparing, writing and describing all dereference it without
// a test.
void MarshallableCollection::append(std::unique_ptr<Marshallable> element) {
    elements_.push_back(std::move(element));
}

void MarshallableCollection::removeLast() {
    if (!elements_.empty()) {
        elements_.pop_back();
    }
}

void MarshallableCollection::clearElements() {
    // Popping one at a time fixes the order of destruction, which the vector's own clear does not
    // promise.
    while (!elements_.empty()) {
        elements_.pop_back();  // last first
    }
}

int16_t MarshallableCollection::typeCode() const {
    return TypeCode::kCollection;
}

const std::wstring& MarshallableCollection::typeName() const {
    return kTypeName;
}

int32_t MarshallableCollection::version() const {
    return kVersion;
}

bool MarshallableCollection::equals(const Marshallable* other) const {
    if (other == this) {
        return true;
    }
    // Equal type codes rule out null and make the cast below valid.
    if (!Marshallable::equals(other)) {
        return false;
    }
    const auto* that = static_cast<const MarshallableCollection*>(other);
    if (that->elements_.size() != elements_.size()) {
        return false;
    }
    for (const auto& mine : elements_) {
        bool matched = false;
        for (const auto& theirs : that->elements_) {
            if (mine->equals(theirs.get())) {
                matched = true;
                break;
            }
        }
        if (!matched) {
            return false;
        }
    }
    return true;
}

std::unique_ptr<Marshallable> MarshallableCollection::clone() const {
    return std::make_unique<MarshallableCollection>(*this);
}

int32_t MarshallableCollection::writeObject(int32_t lower, int32_t upper) {
    const int32_t afterLength = Marshallable::writeObject(lower, upper);
    MarshallingBuffer* out = output();
    out->putInt(static_cast<int32_t>(elements_.size()));
    if (!elements_.empty()) {
        out->putShort(elements_.front()->typeCode());
        for (const auto& element : elements_) {
            element->marshal(out);
        }
    }
    // The length can be known only now. Two elements of 32 bytes give 4 + 2 + 64 = 70; an empty
    // list gives 4, as no type code is written.
    patchLength(afterLength);
    return afterLength;
}

bool MarshallableCollection::readObject(const std::wstring& typeName, int16_t typeCode,
                                        int32_t lower, int32_t upper) {
    if (!Marshallable::readObject(typeName, typeCode, lower, upper)) {
        return false;
    }
    clearElements();
    UnmarshallingBuffer& in = *input();
    const int32_t count = in.getInt();
    if (count <= 0) {
        return true;
    }
    in.getShort();  // the first element's type code: each element has its own
    for (int32_t i = 0; i < count; ++i) {
        // Every element is at least one header long, so a count larger than
        // the input ends in an exception, not in a long loop.
        const int32_t start = in.position();
        // The code is read ahead and the position put back, because objectEnd and unmarshal both
        // start from the element's header.
        const int16_t code = in.getShort();
        in.position(start);
        const int32_t end = in.objectEnd();
        const MarshallableTypeRegistrar* registrar = in.registrar();
        // Without a registrar no element can be created, so the list stays empty and the read
        // still succeeds.
        if (registrar != nullptr && registrar->isRegistered(code)) {
            std::unique_ptr<Marshallable> element = registrar->create(code);
            element->unmarshal(&in);
            elements_.push_back(std::move(element));
        }
        in.position(end);
    }
    return true;
}

void MarshallableCollection::describe(std::wostream& stream, int indent) const {
    for (const auto& element : elements_) {
        element->describe(stream, indent);
    }
}

}  // namespace quarl_communication_dataflow
