#pragma once

// A seekable input stream over bytes it owns: the upload body a page gives a
// channel, and the response body a synchronous Open hands back.
//
// Thread safety: one thread at a time (the host's main thread).

#include <string>

#include "xpcom/nsIInputStream.h"
#include "xpcom/nsISeekableStream.h"
#include "xpcom/nsISupportsImpl.h"

namespace quarl_host {

class MemoryInputStream final : public nsIInputStream, public nsISeekableStream {
  public:
    NS_DECL_ISUPPORTS

    explicit MemoryInputStream(std::string bytes) : bytes_(std::move(bytes)) {}

    // nsIInputStream. After Close, Available and Read fail with NS_ERROR_FAILURE.
    NS_IMETHOD Close() override;
    NS_IMETHOD Available(uint32_t* count) override;
    NS_IMETHOD Read(char* buffer, uint32_t count, uint32_t* read) override;
    NS_IMETHOD IsNonBlocking(bool* nonBlocking) override;

    // nsISeekableStream. SetEOF cuts the bytes at the current position.
    NS_IMETHOD Seek(int32_t whence, int64_t offset) override;
    NS_IMETHOD Tell(int64_t* offset) override;
    NS_IMETHOD SetEOF() override;

  private:
    ~MemoryInputStream() = default;

    std::string bytes_;
    size_t position_ = 0;
    bool closed_ = false;
};

}  // namespace quarl_host
