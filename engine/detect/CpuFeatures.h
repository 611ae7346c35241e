#pragma once

namespace quarl_agent {

// What the processor running the engine can do beyond the SSE2 that both
// builds assume, for code that picks a wider path at run time. Code for such
// a path lives in its own source file built with the matching compiler
// option (see CMakeLists.txt) and is only called when the answer is yes.
class CpuFeatures {
  public:
    // AVX2, with the operating system saving the wide registers, unless
    // turned off below.
    static bool avx2();

    // Makes avx2() answer no from now on (or the processor's answer again),
    // so that a benchmark can measure the SSE2 paths on a processor with
    // AVX2. Objects that chose their path before keep it.
    static void setAvx2Disabled(bool disabled);
};

}  // namespace quarl_agent
