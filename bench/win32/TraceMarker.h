#pragma once

#include <windows.h>

#include "util/ScopedHandle.h"

namespace quarl_bench {

// A mark in the trace of a wineserver run with -d1: the request that creates
// a named event shows the name (create_event( ... name=L"..." )), so
// scripts/bench counts the requests between two marks. Creating one costs a
// request, and so does closing it: keep a start mark open until the end mark
// is made, so that only the work between them is counted.
inline quarl_util::ScopedHandle traceMark(const wchar_t* name) {
    return quarl_util::ScopedHandle(CreateEventW(nullptr, FALSE, FALSE, name));
}

}  // namespace quarl_bench
