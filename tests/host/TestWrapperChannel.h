#pragma once

// The test component's channel wrapper: stands in front of a channel and
// forwards every call to it, except opening. A request that carries the
// header "X-Test-Block" is cancelled with NS_ERROR_ABORT instead of opened
// (AsyncOpen then returns NS_OK; Open returns NS_ERROR_ABORT and no stream).
// Identifiers it does not know go to the wrapped channel's QueryInterface,
// unless it was made opaque (then they fail with NS_ERROR_NO_INTERFACE).

#include "xpcom/nsCOMPtr.h"
#include "xpcom/nsIHttpChannel.h"
#include "xpcom/nsISupportsImpl.h"

#define TEST_FORWARD(method, params, args) \
    NS_IMETHOD method params override {    \
        return inner_->method args;        \
    }

class TestWrapperChannel final : public nsIHttpChannel {
  public:
    NS_DECL_ISUPPORTS

    enum class Unknown { kForward, kRefuse };
    TestWrapperChannel(nsIHttpChannel* inner, Unknown unknown) : inner_(inner), unknown_(unknown) {}

    TEST_FORWARD(GetName, (nsACString & name), (name))
    TEST_FORWARD(IsPending, (bool* pending), (pending))
    TEST_FORWARD(GetStatus, (nsresult * status), (status))
    TEST_FORWARD(Cancel, (nsresult status), (status))
    TEST_FORWARD(Suspend, (), ())
    TEST_FORWARD(Resume, (), ())
    TEST_FORWARD(GetLoadGroup, (nsILoadGroup * *group), (group))
    TEST_FORWARD(SetLoadGroup, (nsILoadGroup * group), (group))
    TEST_FORWARD(GetLoadFlags, (nsLoadFlags * flags), (flags))
    TEST_FORWARD(SetLoadFlags, (nsLoadFlags flags), (flags))
    TEST_FORWARD(GetOriginalURI, (nsIURI * *uri), (uri))
    TEST_FORWARD(SetOriginalURI, (nsIURI * uri), (uri))
    TEST_FORWARD(GetURI, (nsIURI * *uri), (uri))
    TEST_FORWARD(GetOwner, (nsISupports * *owner), (owner))
    TEST_FORWARD(SetOwner, (nsISupports * owner), (owner))
    TEST_FORWARD(GetNotificationCallbacks, (nsIInterfaceRequestor * *callbacks), (callbacks))
    TEST_FORWARD(SetNotificationCallbacks, (nsIInterfaceRequestor * callbacks), (callbacks))
    TEST_FORWARD(GetSecurityInfo, (nsISupports * *info), (info))
    TEST_FORWARD(GetContentType, (nsACString & type), (type))
    TEST_FORWARD(SetContentType, (const nsACString& type), (type))
    TEST_FORWARD(GetContentCharset, (nsACString & charset), (charset))
    TEST_FORWARD(SetContentCharset, (const nsACString& charset), (charset))
    TEST_FORWARD(GetContentLength, (int32_t * length), (length))
    TEST_FORWARD(SetContentLength, (int32_t length), (length))
    NS_IMETHOD Open(nsIInputStream** stream) override;
    NS_IMETHOD AsyncOpen(nsIStreamListener* listener, nsISupports* context) override;
    TEST_FORWARD(GetRequestMethod, (nsACString & method), (method))
    TEST_FORWARD(SetRequestMethod, (const nsACString& method), (method))
    TEST_FORWARD(GetReferrer, (nsIURI * *referrer), (referrer))
    TEST_FORWARD(SetReferrer, (nsIURI * referrer), (referrer))
    TEST_FORWARD(GetRequestHeader, (const nsACString& header, nsACString& value), (header, value))
    TEST_FORWARD(SetRequestHeader, (const nsACString& header, const nsACString& value, bool merge),
                 (header, value, merge))
    TEST_FORWARD(VisitRequestHeaders, (nsIHttpHeaderVisitor * visitor), (visitor))
    TEST_FORWARD(GetAllowPipelining, (bool* allow), (allow))
    TEST_FORWARD(SetAllowPipelining, (bool allow), (allow))
    TEST_FORWARD(GetRedirectionLimit, (uint32_t * limit), (limit))
    TEST_FORWARD(SetRedirectionLimit, (uint32_t limit), (limit))
    TEST_FORWARD(GetResponseStatus, (uint32_t * status), (status))
    TEST_FORWARD(GetResponseStatusText, (nsACString & text), (text))
    TEST_FORWARD(GetRequestSucceeded, (bool* succeeded), (succeeded))
    TEST_FORWARD(GetResponseHeader, (const nsACString& header, nsACString& value), (header, value))
    TEST_FORWARD(SetResponseHeader, (const nsACString& header, const nsACString& value, bool merge),
                 (header, value, merge))
    TEST_FORWARD(VisitResponseHeaders, (nsIHttpHeaderVisitor * visitor), (visitor))
    TEST_FORWARD(IsNoStoreResponse, (bool* noStore), (noStore))
    TEST_FORWARD(IsNoCacheResponse, (bool* noCache), (noCache))

  private:
    ~TestWrapperChannel() = default;
    bool blocked();

    const nsCOMPtr<nsIHttpChannel> inner_;
    const Unknown unknown_;
};
