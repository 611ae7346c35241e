#pragma once

// A protocol handler that can make channels through a proxy.

#include "xpcom/nsIProtocolHandler.h"

class nsIProxyInfo;

class nsIProxiedProtocolHandler : public nsIProtocolHandler {
  public:
    NS_DECLARE_IID({0x58db3b91, 0xf140, 0x41ec, {0x8c, 0x09, 0xcf, 0xd0, 0x83, 0x4d, 0x21, 0xac}})

    NS_IMETHOD NewProxiedChannel(nsIURI* uri, nsIProxyInfo* proxy, nsIChannel** result) = 0;

  protected:
    ~nsIProxiedProtocolHandler() = default;
};

// Declares nsIProxiedProtocolHandler's methods in a class that implements them.
#define NS_DECL_NSIPROXIEDPROTOCOLHANDLER \
    NS_IMETHOD NewProxiedChannel(nsIURI* uri, nsIProxyInfo* proxy, nsIChannel** result) override;
