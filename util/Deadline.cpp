#include "util/Deadline.h"

namespace quarl_util {

Deadline::Deadline(uint32_t timeoutMs)
    : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs)) {}

uint32_t Deadline::remainingMs() const {
    const auto left = end_ - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
        return 0;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<uint32_t>(ms);
}

}  // namespace quarl_util
