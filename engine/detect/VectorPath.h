#pragma once

namespace quarl_agent {

// Which of its vector paths a scanner or decoder runs: a choice made once,
// when the object is made, and passed in (CpuFeatures::bestVectorPath() is
// the default everywhere). Each path gives the same results; tests and
// benchmarks pass each to compare them.
enum class VectorPath {
    kScalar,  // byte by byte: the reference the vector paths must match
    kSse2,    // 16-byte vectors, on every processor the builds target
    kAvx2,    // 32-byte vectors, where the processor has AVX2
};

}  // namespace quarl_agent
