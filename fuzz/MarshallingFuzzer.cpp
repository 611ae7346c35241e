// Feeds arbitrary bytes to an UnmarshallingBuffer reading an object with one
// attribute of every kind, a known nested object, an object chosen by the
// input and a collection. Malformed input must end in an exception of the
// quarl_util::Exception family; anything else (a crash, a sanitizer report,
// another exception, a hang) is a finding. Input that decodes must encode to
// bytes that decode and encode to themselves.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "marshalling/ByteBuffer.h"
#include "marshalling/MarshallableTypeRegistrar.h"
#include "marshalling/MarshallingBuffer.h"
#include "marshalling/UnmarshallingBuffer.h"
#include "tests/marshalling/TestModel.h"
#include "util/Exception.h"

namespace {

using quarl_communication_dataflow::ByteBuffer;
using quarl_communication_dataflow::MarshallableTypeRegistrar;
using quarl_communication_dataflow::MarshallingBuffer;
using quarl_communication_dataflow::UnmarshallingBuffer;

const MarshallableTypeRegistrar& registrar() {
    static const MarshallableTypeRegistrar* const instance = [] {
        static MarshallableTypeRegistrar r;
        quarl_test::registerTestModel(r);
        return &r;
    }();
    return *instance;
}

std::vector<uint8_t> encode(quarl_test::Sample& sample) {
    ByteBuffer buffer = ByteBuffer::allocate(256);
    MarshallingBuffer out(buffer);
    sample.marshal(&out);
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.position());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The reader may not write to its input, but a ByteBuffer view is
    // mutable: give it a copy so that a stray write would be caught as a
    // mismatch below rather than silently corrupting libFuzzer's buffer.
    // One spare byte keeps the copy's address valid for empty input.
    std::vector<uint8_t> input(size + 1);
    std::copy(data, data + size, input.begin());
    ByteBuffer source = ByteBuffer::wrap(input.data(), static_cast<int32_t>(size));
    UnmarshallingBuffer in(source, &registrar());
    quarl_test::Sample read;
    try {
        if (!read.unmarshal(&in)) {
            return 0;
        }
    } catch (const quarl_util::Exception&) {
        return 0;
    }
    if (in.position() < 0 || in.position() > static_cast<int32_t>(size)) {
        std::abort();
    }

    // Null and empty values look the same on the wire, so the decoded object
    // is compared by its encoding: once re-encoded, decoding and encoding
    // again must give the same bytes.
    const std::vector<uint8_t> first = encode(read);
    std::vector<uint8_t> copy = first;
    ByteBuffer encoded = ByteBuffer::wrap(copy.data(), static_cast<int32_t>(copy.size()));
    UnmarshallingBuffer again(encoded, &registrar());
    quarl_test::Sample reread;
    if (!reread.unmarshal(&again) || again.position() != encoded.limit() ||
        encode(reread) != first) {
        std::abort();
    }
    return 0;
}
