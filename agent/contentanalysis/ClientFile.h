#pragma once

#include <windows.h>

#include <string>

#include "agent/ContentScanner.h"
#include "ipc/ServerPipeConnection.h"
#include "util/ScopedHandle.h"

namespace quarl_agent {

// A file that a Content Analysis client names, opened as that client: the
// opening thread impersonates the pipe's client for the open alone and
// reverts right after it, on every path, so an agent running as SYSTEM
// opens only what the user could. The file is opened for reading only,
// sharing read, write and delete (it is the user's file, in use by the
// browser), and is never changed or deleted. Only a file on a disk is read
// (no pipe, device or console).
//
// Reads it front to back as a ContentSource, and at any offset
// (seekable()). Owns the handle. One thread.
class ClientFile : public ContentSource, private SeekableSource {
  public:
    ClientFile() = default;
    ClientFile(const ClientFile&) = delete;
    ClientFile& operator=(const ClientFile&) = delete;
    ~ClientFile() override;

    // True when open; false with `why` (for the record: what failed and the
    // Windows error) otherwise.
    bool open(const ServerPipeConnection& client, const std::wstring& path, std::string& why);
    bool read(uint8_t* buffer, size_t capacity, size_t& got) override;
    SeekableSource* seekable() override { return this; }
    bool readAt(uint64_t offset, uint8_t* buffer, size_t capacity, size_t& got) override;

  private:
    quarl_util::ScopedHandle file_;
    uint64_t position_ = 0;  // of the next read()
};

}  // namespace quarl_agent
