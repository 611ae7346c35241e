#include "agent/contentanalysis/PrintDataView.h"

#include <algorithm>
#include <cstring>

namespace quarl_agent {

PrintDataView::~PrintDataView() {
    if (view_ != nullptr) {
        UnmapViewOfFile(view_);
    }
}

bool PrintDataView::map(int64_t handle, int64_t size, std::string& why) {
    const auto value = static_cast<uintptr_t>(handle);
    if (handle <= 0 || static_cast<int64_t>(value) != handle) {
        why = "the print handle is not a handle";
        return false;
    }
    if (size <= 0) {
        why = "the print data's size is not positive";
        return false;
    }
    HANDLE mapping = reinterpret_cast<HANDLE>(value);
    void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) {
        why = "the print handle does not map (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    mapping_ = quarl_util::ScopedHandle(mapping);
    view_ = static_cast<const uint8_t*>(view);
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(view_, &region, sizeof region) == 0 ||
        static_cast<uint64_t>(size) > region.RegionSize) {
        why = "the print data's size " + std::to_string(size) + " is larger than its mapping";
        return false;
    }
    size_ = static_cast<size_t>(size);
    return true;
}

bool PrintDataView::read(uint8_t* buffer, size_t capacity, size_t& got) {
    got = std::min(capacity, size_ - at_);
    if (got > 0) {
        std::memcpy(buffer, view_ + at_, got);
        at_ += got;
    }
    return view_ != nullptr;
}

}  // namespace quarl_agent
