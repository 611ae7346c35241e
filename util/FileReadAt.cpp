#include "util/FileReadAt.h"

namespace quarl_util {

bool readFileAt(HANDLE file, uint64_t offset, void* buffer, DWORD size, DWORD& got) {
    got = 0;
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    // On a synchronous handle the read completes before ReadFile returns:
    // TRUE with the count (0 at the end of the file), or FALSE with
    // ERROR_HANDLE_EOF past the end, or FALSE with the failure.
    if (ReadFile(file, buffer, size, &got, &at)) {
        return true;
    }
    if (GetLastError() == ERROR_HANDLE_EOF) {
        got = 0;
        return true;
    }
    return false;
}

}  // namespace quarl_util
