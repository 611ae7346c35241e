#pragma once

#include "engine/detect/VectorPath.h"

namespace quarl_agent {

// What the processor running the engine can do beyond the SSE2 that both
// builds assume, for code that picks a wider path at run time. Code for such
// a path lives in its own source file built with the matching compiler
// option (see CMakeLists.txt) and is only called when the answer is yes.
class CpuFeatures {
  public:
    // AVX2, with the operating system saving the wide registers.
    static bool avx2();

    // The widest path this processor runs: the default of every object that
    // takes a VectorPath.
    static VectorPath bestVectorPath();
    // `wanted`, or the widest path below it that this processor runs (AVX2
    // asked for on a processor without it gives SSE2).
    static VectorPath supported(VectorPath wanted);
};

}  // namespace quarl_agent
