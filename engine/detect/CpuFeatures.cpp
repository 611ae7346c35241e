#include "engine/detect/CpuFeatures.h"

namespace quarl_agent {

namespace {

bool processorHasAvx2() {
#if defined(__i386__) || defined(__x86_64__)
    // The compiler's check reads CPUID once and, for AVX, whether the
    // operating system enabled the register state (XGETBV).
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

}  // namespace

bool CpuFeatures::avx2() {
    static const bool supported = processorHasAvx2();
    return supported;
}

VectorPath CpuFeatures::bestVectorPath() {
    return avx2() ? VectorPath::kAvx2 : VectorPath::kSse2;
}

VectorPath CpuFeatures::supported(VectorPath wanted) {
    return wanted == VectorPath::kAvx2 && !avx2() ? VectorPath::kSse2 : wanted;
}

}  // namespace quarl_agent
