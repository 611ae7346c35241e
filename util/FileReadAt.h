#pragma once

#include <windows.h>

#include <cstdint>

namespace quarl_util {

// Reads up to `size` bytes of a file opened for synchronous I/O at `offset`
// (the offset is given with the read, so reads at different offsets need no
// shared file pointer), setting `got` (0 at or past the end). False with
// GetLastError() set when the read failed; the end of the file is no
// failure.
bool readFileAt(HANDLE file, uint64_t offset, void* buffer, DWORD size, DWORD& got);

}  // namespace quarl_util
