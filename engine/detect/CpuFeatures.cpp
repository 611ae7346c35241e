#include "engine/detect/CpuFeatures.h"

#include <atomic>

namespace quarl_agent {

namespace {

std::atomic<bool> avx2Disabled{false};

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
    return supported && !avx2Disabled.load(std::memory_order_relaxed);
}

void CpuFeatures::setAvx2Disabled(bool disabled) {
    avx2Disabled.store(disabled, std::memory_order_relaxed);
}

}  // namespace quarl_agent
