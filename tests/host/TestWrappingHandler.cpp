#include "tests/host/TestWrappingHandler.h"

#include "tests/host/TestWrapperChannel.h"
#include "xpcom/nsIChannel.h"

NS_IMPL_ISUPPORTS(TestWrappingHandler, nsIProtocolHandler)

NS_IMETHODIMP TestWrappingHandler::NewChannel(nsIURI* uri, nsIChannel** result) {
    if (onNewChannel_ != nullptr) {
        Hook hook = onNewChannel_;
        onNewChannel_ = nullptr;
        hook();
    }
    nsresult rv = original_->NewChannel(uri, result);
    if (NS_FAILED(rv) || !wrap_ || *result == nullptr) {
        return rv;
    }
    nsCOMPtr<nsIChannel> original;
    original.adopt(*result);
    *result = nullptr;
    nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(original);
    if (!http) {
        original.forget(result);  // not an HTTP channel: unwrapped
        return NS_OK;
    }
    nsCOMPtr<nsIChannel> wrapper =
        new TestWrapperChannel(http, opaque_ ? TestWrapperChannel::Unknown::kRefuse
                                             : TestWrapperChannel::Unknown::kForward);
    wrapper.forget(result);
    return NS_OK;
}

NS_IMPL_ISUPPORTS(TestHandlerFactory, nsIFactory)

NS_IMETHODIMP TestHandlerFactory::CreateInstance(nsISupports* outer, const nsIID& iid,
                                                 void** result) {
    if (result == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *result = nullptr;
    if (outer != nullptr) {
        return NS_ERROR_NO_AGGREGATION;
    }
    return handler_->QueryInterface(iid, result);
}
