#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "agent/ContentScanner.h"
#include "util/ScopedHandle.h"

namespace quarl_agent {

// The content of a print job: a file-mapping handle that the browser
// duplicated into this process, and the length of its content. The view is
// mapped read-only and its size checked against the length; reading hands
// the bytes out front to back. The destructor unmaps the view and closes
// the handle.
//
// A handle that does not map is not closed: it is not a mapping the browser
// gave (a client must not make the agent close a handle of its own).
//
// One thread.
class PrintDataView : public ContentSource {
  public:
    PrintDataView() = default;
    PrintDataView(const PrintDataView&) = delete;
    PrintDataView& operator=(const PrintDataView&) = delete;
    ~PrintDataView() override;

    // True when mapped; false with `why` otherwise.
    bool map(int64_t handle, int64_t size, std::string& why);
    bool read(uint8_t* buffer, size_t capacity, size_t& got) override;

  private:
    quarl_util::ScopedHandle mapping_;  // the browser's handle, owned once it mapped
    const uint8_t* view_ = nullptr;
    size_t size_ = 0;
    size_t at_ = 0;
};

}  // namespace quarl_agent
