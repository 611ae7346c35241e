#include "agent/engine/CpuFeatures.h"

namespace quarl_agent {

bool CpuFeatures::avx2() {
#if defined(__i386__) || defined(__x86_64__)
    // The compiler's check reads CPUID once and, for AVX, whether the
    // operating system enabled the register state (XGETBV).
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return supported;
#else
    return false;
#endif
}

}  // namespace quarl_agent
