#pragma once

// An HTTP channel: the request method and headers before it is opened, the
// response status and headers after. Header names compare without regard to
// ASCII case; VisitRequestHeaders visits them in the order they were first set.
// SetRequestHeader with merge appends ", value" to an existing header, without
// merge it replaces the value in place; an empty value without merge removes
// the header.

#include "xpcom/nsIChannel.h"

class nsIHttpHeaderVisitor;

class nsIHttpChannel : public nsIChannel {
  public:
    NS_DECLARE_IID({0xf0517c94, 0xbcf9, 0x4807, {0xa8, 0x34, 0x2f, 0x52, 0x12, 0x89, 0xef, 0x7b}})

    NS_IMETHOD GetRequestMethod(nsACString& method) = 0;
    NS_IMETHOD SetRequestMethod(const nsACString& method) = 0;
    NS_IMETHOD GetReferrer(nsIURI** referrer) = 0;
    NS_IMETHOD SetReferrer(nsIURI* referrer) = 0;
    NS_IMETHOD GetRequestHeader(const nsACString& header, nsACString& value) = 0;
    NS_IMETHOD SetRequestHeader(const nsACString& header, const nsACString& value, bool merge) = 0;
    NS_IMETHOD VisitRequestHeaders(nsIHttpHeaderVisitor* visitor) = 0;
    NS_IMETHOD GetAllowPipelining(bool* allow) = 0;
    NS_IMETHOD SetAllowPipelining(bool allow) = 0;
    NS_IMETHOD GetRedirectionLimit(uint32_t* limit) = 0;
    NS_IMETHOD SetRedirectionLimit(uint32_t limit) = 0;
    NS_IMETHOD GetResponseStatus(uint32_t* status) = 0;
    NS_IMETHOD GetResponseStatusText(nsACString& text) = 0;
    NS_IMETHOD GetRequestSucceeded(bool* succeeded) = 0;
    NS_IMETHOD GetResponseHeader(const nsACString& header, nsACString& value) = 0;
    NS_IMETHOD SetResponseHeader(const nsACString& header, const nsACString& value, bool merge) = 0;
    NS_IMETHOD VisitResponseHeaders(nsIHttpHeaderVisitor* visitor) = 0;
    NS_IMETHOD IsNoStoreResponse(bool* noStore) = 0;
    NS_IMETHOD IsNoCacheResponse(bool* noCache) = 0;

  protected:
    ~nsIHttpChannel() = default;
};

// Declares nsIHttpChannel's methods in a class that implements them.
#define NS_DECL_NSIHTTPCHANNEL                                                                  \
    NS_IMETHOD GetRequestMethod(nsACString& method) override;                                   \
    NS_IMETHOD SetRequestMethod(const nsACString& method) override;                             \
    NS_IMETHOD GetReferrer(nsIURI** referrer) override;                                         \
    NS_IMETHOD SetReferrer(nsIURI* referrer) override;                                          \
    NS_IMETHOD GetRequestHeader(const nsACString& header, nsACString& value) override;          \
    NS_IMETHOD SetRequestHeader(const nsACString& header, const nsACString& value, bool merge)  \
        override;                                                                               \
    NS_IMETHOD VisitRequestHeaders(nsIHttpHeaderVisitor* visitor) override;                     \
    NS_IMETHOD GetAllowPipelining(bool* allow) override;                                        \
    NS_IMETHOD SetAllowPipelining(bool allow) override;                                         \
    NS_IMETHOD GetRedirectionLimit(uint32_t* limit) override;                                   \
    NS_IMETHOD SetRedirectionLimit(uint32_t limit) override;                                    \
    NS_IMETHOD GetResponseStatus(uint32_t* status) override;                                    \
    NS_IMETHOD GetResponseStatusText(nsACString& text) override;                                \
    NS_IMETHOD GetRequestSucceeded(bool* succeeded) override;                                   \
    NS_IMETHOD GetResponseHeader(const nsACString& header, nsACString& value) override;         \
    NS_IMETHOD SetResponseHeader(const nsACString& header, const nsACString& value, bool merge) \
        override;                                                                               \
    NS_IMETHOD VisitResponseHeaders(nsIHttpHeaderVisitor* visitor) override;                    \
    NS_IMETHOD IsNoStoreResponse(bool* noStore) override;                                       \
    NS_IMETHOD IsNoCacheResponse(bool* noCache) override;
