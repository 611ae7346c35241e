#pragma once

// The protocol handler of http and https, with the attributes that make up
// the browser's User-Agent text (each getter has one output argument).

#include "xpcom/nsIProxiedProtocolHandler.h"

class nsIHttpProtocolHandler : public nsIProxiedProtocolHandler {
  public:
    NS_DECLARE_IID({0xe62fed3c, 0x1724, 0x4357, {0xad, 0x31, 0xa1, 0x40, 0x04, 0x09, 0x8d, 0xd4}})

    NS_IMETHOD GetUserAgent(nsACString& value) = 0;
    NS_IMETHOD GetAppName(nsACString& value) = 0;
    NS_IMETHOD GetAppVersion(nsACString& value) = 0;
    NS_IMETHOD GetProduct(nsACString& value) = 0;
    NS_IMETHOD GetProductSub(nsACString& value) = 0;
    NS_IMETHOD GetPlatform(nsACString& value) = 0;
    NS_IMETHOD GetOscpu(nsACString& value) = 0;
    NS_IMETHOD GetMisc(nsACString& value) = 0;

  protected:
    ~nsIHttpProtocolHandler() = default;
};

// Declares nsIHttpProtocolHandler's methods in a class that implements them.
#define NS_DECL_NSIHTTPPROTOCOLHANDLER                    \
    NS_IMETHOD GetUserAgent(nsACString& value) override;  \
    NS_IMETHOD GetAppName(nsACString& value) override;    \
    NS_IMETHOD GetAppVersion(nsACString& value) override; \
    NS_IMETHOD GetProduct(nsACString& value) override;    \
    NS_IMETHOD GetProductSub(nsACString& value) override; \
    NS_IMETHOD GetPlatform(nsACString& value) override;   \
    NS_IMETHOD GetOscpu(nsACString& value) override;      \
    NS_IMETHOD GetMisc(nsACString& value) override;
