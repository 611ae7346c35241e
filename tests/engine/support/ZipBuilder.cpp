#include "tests/engine/support/ZipBuilder.h"

#include <zlib.h>

#include "tests/engine/EngineTestSupport.h"

namespace quarl_agent_test {

namespace {

void u16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xff);
    s += static_cast<char>((v >> 8) & 0xff);
}

void u32(std::string& s, uint32_t v) {
    u16(s, v & 0xffff);
    u16(s, v >> 16);
}

void u64(std::string& s, uint64_t v) {
    u32(s, static_cast<uint32_t>(v));
    u32(s, static_cast<uint32_t>(v >> 32));
}

}  // namespace

ZipBuilder& ZipBuilder::add(const std::string& name, std::string_view content, Entry o) {
    const std::string data =
        o.method == Method::kDeflate ? compress(content, kRawDeflateBits) : std::string(content);
    const uint32_t crc = static_cast<uint32_t>(crc32(
        0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
    const uint16_t flags = (o.encrypted ? 1 : 0) | (o.dataDescriptor ? 8 : 0) | 0x800;
    const uint16_t method = o.methodId != 0 ? o.methodId : static_cast<uint16_t>(o.method);
    std::string extra;
    if (o.zip64) {
        u16(extra, 1);
        u16(extra, 16);
        u64(extra, o.dataDescriptor ? 0 : content.size());
        u64(extra, o.dataDescriptor ? 0 : data.size());
    }
    const uint32_t offset = static_cast<uint32_t>(out_.size());
    const auto sizes = [&](std::string& s, bool inLocal) {
        if (inLocal && (o.dataDescriptor || o.localSizesLost)) {
            u32(s, 0);
            u32(s, o.zip64 ? 0xffffffff : 0);
            u32(s, o.zip64 ? 0xffffffff : 0);
        } else {
            u32(s, crc);
            u32(s, o.zip64 && inLocal ? 0xffffffff : static_cast<uint32_t>(data.size()));
            u32(s, o.zip64 && inLocal ? 0xffffffff : static_cast<uint32_t>(content.size()));
        }
    };
    u32(out_, 0x04034b50);
    u16(out_, o.zip64 ? 45 : 20);
    u16(out_, flags);
    u16(out_, method);
    u16(out_, 0);       // time
    u16(out_, 0x5821);  // date: 2024-01-01
    sizes(out_, true);
    u16(out_, static_cast<uint32_t>(name.size()));
    u16(out_, static_cast<uint32_t>(extra.size()));
    out_ += name;
    out_ += extra;
    out_ += data;
    if (o.dataDescriptor) {
        u32(out_, 0x08074b50);
        u32(out_, crc);
        if (o.zip64) {
            u64(out_, data.size());
            u64(out_, content.size());
        } else {
            u32(out_, static_cast<uint32_t>(data.size()));
            u32(out_, static_cast<uint32_t>(content.size()));
        }
    }
    std::string& r = lastRecord_;
    r.clear();
    u32(r, 0x02014b50);
    u16(r, 20);
    u16(r, o.zip64 ? 45 : 20);
    u16(r, flags);
    u16(r, method);
    u16(r, 0);
    u16(r, 0x5821);
    sizes(r, false);
    u16(r, static_cast<uint32_t>(name.size()));
    u16(r, 0);  // extra
    u16(r, 0);  // comment
    u16(r, 0);  // disk
    u16(r, 0);  // internal attributes
    u32(r, 0);  // external attributes
    u32(r, offset);
    r += name;
    directory_ += r;
    ++records_;
    return *this;
}

ZipBuilder& ZipBuilder::junk(std::string_view bytes) {
    out_ += bytes;
    return *this;
}

ZipBuilder& ZipBuilder::pointLastAt(uint32_t offset) {
    std::string at;
    u32(at, offset);
    directory_.replace(directory_.size() - lastRecord_.size() + 42, 4, at);
    return *this;
}

ZipBuilder& ZipBuilder::leaveLastOutOfDirectory() {
    directory_.resize(directory_.size() - lastRecord_.size());
    --records_;
    return *this;
}

ZipBuilder& ZipBuilder::repeatLastInDirectory(int count) {
    for (int k = 0; k < count; ++k) {
        directory_ += lastRecord_;
        ++records_;
    }
    return *this;
}

std::string ZipBuilder::finish() {
    std::string zip = out_;
    const uint32_t at = static_cast<uint32_t>(zip.size());
    zip += directory_;
    u32(zip, 0x06054b50);
    u16(zip, 0);
    u16(zip, 0);
    u16(zip, records_);
    u16(zip, records_);
    u32(zip, static_cast<uint32_t>(directory_.size()));
    u32(zip, at);
    u16(zip, 0);
    return zip;
}

}  // namespace quarl_agent_test
