#pragma once

// Hears when a request starts and when it stops. OnStopRequest comes exactly
// once after OnStartRequest, with the request's final status.

#include "xpcom/nsISupports.h"

class nsIRequest;

class nsIRequestObserver : public nsISupports {
  public:
    NS_DECLARE_IID({0x45dca60b, 0xb900, 0x457d, {0xa4, 0x5c, 0x6e, 0x31, 0xbc, 0x13, 0xa4, 0x87}})

    NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports* context) = 0;
    NS_IMETHOD OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) = 0;

  protected:
    ~nsIRequestObserver() = default;
};

// Declares nsIRequestObserver's methods in a class that implements them.
#define NS_DECL_NSIREQUESTOBSERVER                                                 \
    NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports* context) override; \
    NS_IMETHOD OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) override;
