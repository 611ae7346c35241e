#pragma once

// Receives the response of an asynchronously opened channel: OnStartRequest,
// then OnDataAvailable for each piece of data (`count` bytes readable from
// `stream`, `offset` bytes delivered before), then OnStopRequest.

#include "xpcom/nsIRequestObserver.h"

class nsIInputStream;

class nsIStreamListener : public nsIRequestObserver {
  public:
    NS_DECLARE_IID({0xe83c2d2d, 0x72f5, 0x457f, {0xbc, 0x1e, 0xaa, 0xa5, 0xf7, 0xbc, 0x28, 0x27}})

    NS_IMETHOD OnDataAvailable(nsIRequest* request, nsISupports* context, nsIInputStream* stream,
                               uint32_t offset, uint32_t count) = 0;

  protected:
    ~nsIStreamListener() = default;
};

// Declares nsIStreamListener's methods in a class that implements them.
#define NS_DECL_NSISTREAMLISTENER                                                                 \
    NS_IMETHOD OnDataAvailable(nsIRequest* request, nsISupports* context, nsIInputStream* stream, \
                               uint32_t offset, uint32_t count) override;
