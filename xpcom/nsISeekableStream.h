#pragma once

// A stream whose read position can be moved. `whence` is one of the NS_SEEK_
// values; seeking before the start or past the end gives NS_ERROR_INVALID_ARG.

#include "xpcom/nsISupports.h"

class nsISeekableStream : public nsISupports {
  public:
    NS_DECLARE_IID({0x8d6c36e0, 0x1c08, 0x4e42, {0xb1, 0x4c, 0x9c, 0x61, 0x19, 0x81, 0xdd, 0xf6}})

    NS_IMETHOD Seek(int32_t whence, int64_t offset) = 0;
    NS_IMETHOD Tell(int64_t* offset) = 0;
    NS_IMETHOD SetEOF() = 0;

  protected:
    ~nsISeekableStream() = default;
};

// Declares nsISeekableStream's methods in a class that implements them.
#define NS_DECL_NSISEEKABLESTREAM                             \
    NS_IMETHOD Seek(int32_t whence, int64_t offset) override; \
    NS_IMETHOD Tell(int64_t* offset) override;                \
    NS_IMETHOD SetEOF() override;

constexpr int32_t NS_SEEK_SET = 0;  // from the start
constexpr int32_t NS_SEEK_CUR = 1;  // from the current position
constexpr int32_t NS_SEEK_END = 2;  // from the end
