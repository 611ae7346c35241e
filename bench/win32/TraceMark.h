#pragma once

#include <windows.h>

namespace quarl_bench {

// Leaves `name` in a traced wineserver's log (`wineserver -f -d1`): creating
// a named event is one request whose line carries the name. Requests between
// a "...-begin" and a "...-end" mark are the measured loop's. Two requests,
// made outside the timed part; on Windows it costs nothing that matters.
inline void traceMark(const wchar_t* name) {
    const HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name);
    if (event != nullptr) {
        CloseHandle(event);
    }
}

}  // namespace quarl_bench
