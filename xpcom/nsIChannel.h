#pragma once

// A request for one URI that can be opened once: synchronously with Open,
// which hands back a stream of the response, or asynchronously with AsyncOpen,
// which delivers the response to a stream listener later, never from inside
// AsyncOpen itself.

#include "xpcom/nsIRequest.h"

class nsIInputStream;
class nsIInterfaceRequestor;
class nsIStreamListener;
class nsIURI;

class nsIChannel : public nsIRequest {
  public:
    NS_DECLARE_IID({0xebdd0a71, 0x1317, 0x48a5, {0x8a, 0xff, 0x77, 0x77, 0xc3, 0x4c, 0x3b, 0x4c}})

    NS_IMETHOD GetOriginalURI(nsIURI** uri) = 0;
    NS_IMETHOD SetOriginalURI(nsIURI* uri) = 0;
    NS_IMETHOD GetURI(nsIURI** uri) = 0;
    NS_IMETHOD GetOwner(nsISupports** owner) = 0;
    NS_IMETHOD SetOwner(nsISupports* owner) = 0;
    NS_IMETHOD GetNotificationCallbacks(nsIInterfaceRequestor** callbacks) = 0;
    NS_IMETHOD SetNotificationCallbacks(nsIInterfaceRequestor* callbacks) = 0;
    NS_IMETHOD GetSecurityInfo(nsISupports** info) = 0;
    NS_IMETHOD GetContentType(nsACString& type) = 0;
    NS_IMETHOD SetContentType(const nsACString& type) = 0;
    NS_IMETHOD GetContentCharset(nsACString& charset) = 0;
    NS_IMETHOD SetContentCharset(const nsACString& charset) = 0;
    NS_IMETHOD GetContentLength(int32_t* length) = 0;
    NS_IMETHOD SetContentLength(int32_t length) = 0;
    NS_IMETHOD Open(nsIInputStream** stream) = 0;
    NS_IMETHOD AsyncOpen(nsIStreamListener* listener, nsISupports* context) = 0;

  protected:
    ~nsIChannel() = default;
};

// Declares nsIChannel's methods in a class that implements them.
#define NS_DECL_NSICHANNEL                                                           \
    NS_IMETHOD GetOriginalURI(nsIURI** uri) override;                                \
    NS_IMETHOD SetOriginalURI(nsIURI* uri) override;                                 \
    NS_IMETHOD GetURI(nsIURI** uri) override;                                        \
    NS_IMETHOD GetOwner(nsISupports** owner) override;                               \
    NS_IMETHOD SetOwner(nsISupports* owner) override;                                \
    NS_IMETHOD GetNotificationCallbacks(nsIInterfaceRequestor** callbacks) override; \
    NS_IMETHOD SetNotificationCallbacks(nsIInterfaceRequestor* callbacks) override;  \
    NS_IMETHOD GetSecurityInfo(nsISupports** info) override;                         \
    NS_IMETHOD GetContentType(nsACString& type) override;                            \
    NS_IMETHOD SetContentType(const nsACString& type) override;                      \
    NS_IMETHOD GetContentCharset(nsACString& charset) override;                      \
    NS_IMETHOD SetContentCharset(const nsACString& charset) override;                \
    NS_IMETHOD GetContentLength(int32_t* length) override;                           \
    NS_IMETHOD SetContentLength(int32_t length) override;                            \
    NS_IMETHOD Open(nsIInputStream** stream) override;                               \
    NS_IMETHOD AsyncOpen(nsIStreamListener* listener, nsISupports* context) override;
