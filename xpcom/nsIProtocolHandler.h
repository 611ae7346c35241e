#pragma once

// Makes URIs and channels for one scheme. A browser keeps one handler per
// scheme as the service registered under NS_PROTOCOL_HANDLER_CONTRACTID_PREFIX
// followed by the scheme.

#include "xpcom/nsISupports.h"
#include "xpcom/nsStringAPI.h"

class nsIChannel;
class nsIURI;

class nsIProtocolHandler : public nsISupports {
  public:
    NS_DECLARE_IID({0xb494c5d2, 0x19c9, 0x4810, {0xbe, 0xca, 0x11, 0xd7, 0x85, 0xde, 0xce, 0x0b}})

    NS_IMETHOD GetScheme(nsACString& scheme) = 0;
    NS_IMETHOD GetDefaultPort(int32_t* port) = 0;
    NS_IMETHOD GetProtocolFlags(uint32_t* flags) = 0;
    NS_IMETHOD NewURI(const nsACString& spec, const char* originCharset, nsIURI* baseURI,
                      nsIURI** result) = 0;
    NS_IMETHOD NewChannel(nsIURI* uri, nsIChannel** result) = 0;
    NS_IMETHOD AllowPort(int32_t port, const char* scheme, bool* allowed) = 0;

  protected:
    ~nsIProtocolHandler() = default;
};

// Declares nsIProtocolHandler's methods in a class that implements them.
#define NS_DECL_NSIPROTOCOLHANDLER                                                        \
    NS_IMETHOD GetScheme(nsACString& scheme) override;                                    \
    NS_IMETHOD GetDefaultPort(int32_t* port) override;                                    \
    NS_IMETHOD GetProtocolFlags(uint32_t* flags) override;                                \
    NS_IMETHOD NewURI(const nsACString& spec, const char* originCharset, nsIURI* baseURI, \
                      nsIURI** result) override;                                          \
    NS_IMETHOD NewChannel(nsIURI* uri, nsIChannel** result) override;                     \
    NS_IMETHOD AllowPort(int32_t port, const char* scheme, bool* allowed) override;

// The contract ID of the protocol-handler service for a scheme is this prefix
// followed by the scheme, for example "@mozilla.org/network/protocol;1?name=https".
#define NS_PROTOCOL_HANDLER_CONTRACTID_PREFIX "@mozilla.org/network/protocol;1?name="
