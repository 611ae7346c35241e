#pragma once

// A channel that sends a body. SetUploadStream with a content type sets the
// channel's Content-Type header to it; with an empty one the stream is taken to
// carry its own headers before the body. A content length of -1 means "what the
// stream has available".

#include "xpcom/nsISupports.h"
#include "xpcom/nsStringAPI.h"

class nsIInputStream;

class nsIUploadChannel : public nsISupports {
  public:
    NS_DECLARE_IID({0x860f715f, 0x2d1b, 0x423b, {0x82, 0x9d, 0xe2, 0x8e, 0x8d, 0x99, 0xea, 0x79}})

    NS_IMETHOD SetUploadStream(nsIInputStream* stream, const nsACString& contentType,
                               int32_t contentLength) = 0;
    NS_IMETHOD GetUploadStream(nsIInputStream** stream) = 0;

  protected:
    ~nsIUploadChannel() = default;
};

// Declares nsIUploadChannel's methods in a class that implements them.
#define NS_DECL_NSIUPLOADCHANNEL                                                      \
    NS_IMETHOD SetUploadStream(nsIInputStream* stream, const nsACString& contentType, \
                               int32_t contentLength) override;                       \
    NS_IMETHOD GetUploadStream(nsIInputStream** stream) override;
