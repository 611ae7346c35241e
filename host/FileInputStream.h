#pragma once

// A seekable input stream over a file, read in pieces as it is asked for:
// an upload body from --body-file is never held in memory as a whole, so a
// large upload costs the host only the reader's buffer.
//
// Thread safety: one thread at a time (the host's main thread).

#include <string>

#include "host/StreamPosition.h"
#include "util/ScopedHandle.h"
#include "xpcom/nsIInputStream.h"
#include "xpcom/nsISeekableStream.h"
#include "xpcom/nsISupportsImpl.h"

namespace quarl_host {

class FileInputStream final : public nsIInputStream, public nsISeekableStream {
  public:
    NS_DECL_ISUPPORTS

    // A stream with one reference in `*stream`, or false with the reason in `*error`.
    static bool open(const std::string& path, FileInputStream** stream, std::string* error);

    // nsIInputStream. After Close, Available and Read fail with NS_ERROR_FAILURE.
    NS_IMETHOD Close() override;
    NS_IMETHOD Available(uint32_t* count) override;
    NS_IMETHOD Read(char* buffer, uint32_t count, uint32_t* read) override;
    NS_IMETHOD IsNonBlocking(bool* nonBlocking) override;

    // nsISeekableStream. The file is only read: SetEOF is not implemented.
    NS_IMETHOD Seek(int32_t whence, int64_t offset) override;
    NS_IMETHOD Tell(int64_t* offset) override;
    NS_IMETHOD SetEOF() override;

  private:
    FileInputStream(quarl_util::ScopedHandle file, int64_t size)
        : file_(std::move(file)), size_(size) {}
    ~FileInputStream() = default;

    quarl_util::ScopedHandle file_;
    const int64_t size_;  // the file's size when it was opened
    StreamPosition position_;
};

}  // namespace quarl_host
