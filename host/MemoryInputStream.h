#pragma once

// A seekable input stream over bytes it owns: the upload body a page gives a
// channel, and the response body a synchronous Open hands back.
//
// Thread safety: one thread at a time (the host's main thread).

#include <string>

#include "host/StreamPosition.h"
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
    int64_t size() const { return static_cast<int64_t>(bytes_.size()); }

    std::string bytes_;
    StreamPosition position_;
    bool closed_ = false;
};

}  // namespace quarl_host
