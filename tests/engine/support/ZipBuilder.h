#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarl_agent_test {

// Writes zip files byte by byte for the readers' tests, with the variants
// that matter to a forward reader: stored or deflated entries, sizes in
// the local header or in a data descriptor after the data, zip64 sizes,
// the encryption flag, any method number, and central-directory records
// that point at one local entry many times (the overlapping-entries bomb);
// and the faults that only a reader of the central directory gets past or
// must survive: local headers whose sizes are lost, bytes between entries
// that no header names, entries the directory leaves out, and records that
// point where no entry is.
//
// Layout of each entry (little-endian):
//   local header  50 4B 03 04, version u16, flags u16 (bit 0 encrypted,
//                 bit 3 data descriptor, bit 11 UTF-8 name), method u16,
//                 time u16, date u16, crc32 u32, compressed u32,
//                 uncompressed u32 (0 with a descriptor; FFFFFFFF with
//                 zip64), name length u16, extra length u16, name, extra
//                 (zip64: 01 00, 10 00, uncompressed u64, compressed u64)
//   data
//   descriptor    50 4B 07 08, crc32 u32, compressed, uncompressed (u32, or
//                 u64 with zip64)
// then the central directory (50 4B 01 02 ...) and its end (50 4B 05 06).
class ZipBuilder {
  public:
    enum class Method : uint16_t { kStored = 0, kDeflate = 8 };
    struct Entry {
        Method method = Method::kDeflate;
        bool dataDescriptor = false;
        bool zip64 = false;
        bool encrypted = false;  // flag set, data left as it is (no cipher)
        uint16_t methodId = 0;   // when not 0: written in place of `method`
        // The local header's CRC and sizes written as 0 without a data
        // descriptor (a damaged header: only the directory has them).
        bool localSizesLost = false;
    };

    ZipBuilder& add(const std::string& name, std::string_view content, Entry options);
    ZipBuilder& add(const std::string& name, std::string_view content) {
        return add(name, content, Entry());
    }
    // `count` more central-directory records for the last entry added.
    ZipBuilder& repeatLastInDirectory(int count);
    // Bytes that no header names, before the next entry.
    ZipBuilder& junk(std::string_view bytes);
    // The last entry's directory record points at `offset` instead.
    ZipBuilder& pointLastAt(uint32_t offset);
    // The last entry is left out of the directory.
    ZipBuilder& leaveLastOutOfDirectory();
    // Bytes written so far (where the next entry's local header goes).
    size_t size() const { return out_.size(); }
    std::string finish();

  private:
    std::string out_;
    std::string directory_;
    std::string lastRecord_;
    uint16_t records_ = 0;
};

}  // namespace quarl_agent_test
