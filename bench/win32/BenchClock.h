#pragma once

#include <windows.h>

namespace quarl_bench {

// The performance counter in nanoseconds.
inline double nowNs() {
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<double>(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return static_cast<double>(t.QuadPart) * 1e9 / frequency;
}

inline double nowMs() {
    return nowNs() / 1e6;
}

}  // namespace quarl_bench
