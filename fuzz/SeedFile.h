#pragma once

// What the seed-corpus makers share: one seed written whole to its file.

#include <cstdio>
#include <string>

namespace quarl_fuzz {

// Writes `bytes` to `path` (replacing it); false when it cannot be written
// whole.
inline bool writeSeedFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace quarl_fuzz
