#include "agent/FreeSpaceWatch.h"

#include <windows.h>

#include <utility>

#include "logging/LogLevel.h"

namespace quarl_agent {

namespace {

std::wstring mebibytes(uint64_t bytes) {
    return std::to_wstring(bytes / (1024 * 1024)) + L" MiB";
}

}  // namespace

FreeSpaceWatch::FreeSpaceWatch(std::wstring folder, std::wstring what, uint64_t thresholdBytes,
                               AgentLog& log)
    : folder_(std::move(folder)),
      what_(std::move(what)),
      thresholdBytes_(thresholdBytes),
      log_(log) {}

bool FreeSpaceWatch::check() {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(folder_.c_str(), &available, nullptr, nullptr)) {
        return false;
    }
    const uint64_t free = available.QuadPart;
    const bool low = free < thresholdBytes_;
    if (low && !low_) {
        log_.record(quarl_util::LogLevel::kSevere,
                    L"Free space on the volume of the " + what_ + L" \"" + folder_ + L"\" is " +
                        mebibytes(free) + L", below " + mebibytes(thresholdBytes_) +
                        L": when it runs out, content cannot be written and requests go out "
                        L"unscanned");
    } else if (!low && low_) {
        log_.record(quarl_util::LogLevel::kInfo, L"Free space on the volume of the " + what_ +
                                                     L" \"" + folder_ + L"\" is " +
                                                     mebibytes(free) + L" again");
    }
    low_ = low;
    return true;
}

}  // namespace quarl_agent
