// Writes a few valid encodings of the fuzzed model into a folder, as the seed
// corpus of the marshalling fuzzer: makeseeds-marshalling DIR

#include <cstdio>
#include <memory>
#include <string>

#include "fuzz/SeedFile.h"
#include "marshalling/ByteBuffer.h"
#include "marshalling/MarshallingBuffer.h"
#include "tests/marshalling/TestModel.h"

namespace {

using quarl_communication_dataflow::ByteBuffer;
using quarl_communication_dataflow::MarshallingBuffer;

bool write(const std::string& path, quarl_test::Sample& sample) {
    ByteBuffer buffer = ByteBuffer::allocate(64);
    MarshallingBuffer out(buffer);
    sample.marshal(&out);
    return quarl_fuzz::writeSeedFile(path, buffer.data(), static_cast<size_t>(buffer.position()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];

    quarl_test::Sample empty;
    empty.inner.reset();

    quarl_test::Sample full;
    full.s = 7;
    full.i = -1;
    full.l = 1LL << 40;
    full.b = true;
    full.c = 0x80;
    full.bytes = std::make_unique<ByteBuffer>(ByteBuffer::allocate(5));
    full.text = L"https://example.test/upload?x=1";
    full.date = quarl_util::Date(1700000000000LL);
    full.inner->value = 3;
    full.any = std::make_unique<quarl_test::Other>(4);
    full.list.append(std::make_unique<quarl_test::Inner>(1));
    full.list.append(std::make_unique<quarl_test::Other>(2));

    quarl_test::Sample nested;
    nested.any = std::make_unique<quarl_test::Sample>(full);
    nested.list.append(std::make_unique<quarl_test::Sample>(empty));

    const bool ok = write(dir + "/empty", empty) && write(dir + "/full", full) &&
                    write(dir + "/nested", nested);
    if (!ok) {
        std::perror(dir.c_str());
        return 1;
    }
    return 0;
}
