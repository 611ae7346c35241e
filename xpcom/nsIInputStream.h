#pragma once

// A stream of bytes to read. Available gives the count that can be read
// without blocking (for a stream in memory, what is left); Read copies up to
// `count` bytes and sets `*read`, 0 at the end of the stream.

#include "xpcom/nsISupports.h"

class nsIInputStream : public nsISupports {
  public:
    NS_DECLARE_IID({0x6a279df3, 0xf3b1, 0x4467, {0xa9, 0x10, 0x89, 0xd8, 0xc0, 0x52, 0x89, 0xc4}})

    NS_IMETHOD Close() = 0;
    NS_IMETHOD Available(uint32_t* count) = 0;
    NS_IMETHOD Read(char* buffer, uint32_t count, uint32_t* read) = 0;
    NS_IMETHOD IsNonBlocking(bool* nonBlocking) = 0;

  protected:
    ~nsIInputStream() = default;
};

// Declares nsIInputStream's methods in a class that implements them.
#define NS_DECL_NSIINPUTSTREAM                                              \
    NS_IMETHOD Close() override;                                            \
    NS_IMETHOD Available(uint32_t* count) override;                         \
    NS_IMETHOD Read(char* buffer, uint32_t count, uint32_t* read) override; \
    NS_IMETHOD IsNonBlocking(bool* nonBlocking) override;
