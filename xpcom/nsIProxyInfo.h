#pragma once

// Where a proxied channel connects to instead of the URI's own host.

#include "xpcom/nsISupports.h"
#include "xpcom/nsStringAPI.h"

class nsIProxyInfo : public nsISupports {
  public:
    NS_DECLARE_IID({0x2b12677d, 0x8f49, 0x41fc, {0x9d, 0x0d, 0xb2, 0x27, 0x62, 0x87, 0x27, 0x20}})

    NS_IMETHOD GetHost(nsACString& host) = 0;
    NS_IMETHOD GetPort(int32_t* port) = 0;
    NS_IMETHOD GetType(nsACString& type) = 0;  // for example "http" or "socks"

  protected:
    ~nsIProxyInfo() = default;
};

// Declares nsIProxyInfo's methods in a class that implements them.
#define NS_DECL_NSIPROXYINFO                       \
    NS_IMETHOD GetHost(nsACString& host) override; \
    NS_IMETHOD GetPort(int32_t* port) override;    \
    NS_IMETHOD GetType(nsACString& type) override;
