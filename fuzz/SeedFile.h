#pragma once

// What the seed-corpus makers share: one seed written whole to its file.

#include <cstddef>
#include <cstdio>
#include <string>

namespace quarl_fuzz {

// Writes the `count` bytes at `bytes` to `path` (replacing it); false when
// they cannot be written whole.
inline bool writeSeedFile(const std::string& path, const void* bytes, size_t count) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(bytes, 1, count, file) == count;
    return std::fclose(file) == 0 && ok;
}

inline bool writeSeedFile(const std::string& path, const std::string& bytes) {
    return writeSeedFile(path, bytes.data(), bytes.size());
}

}  // namespace quarl_fuzz
