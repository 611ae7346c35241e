#include "tests/host/TestWrapperChannel.h"

#include "xpcom/nsCString.h"

NS_IMPL_ADDREF_RELEASE(TestWrapperChannel)

NS_IMETHODIMP TestWrapperChannel::QueryInterface(const nsIID& iid, void** result) {
    if (result == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *result = nullptr;
    if (iid.Equals(NS_GET_IID(nsIHttpChannel)) || iid.Equals(NS_GET_IID(nsIChannel)) ||
        iid.Equals(NS_GET_IID(nsIRequest))) {
        AddRef();
        *result = static_cast<nsIHttpChannel*>(this);
        return NS_OK;
    }
    if (unknown_ == Unknown::kRefuse) {
        return NS_ERROR_NO_INTERFACE;
    }
    return inner_->QueryInterface(iid, result);
}

bool TestWrapperChannel::blocked() {
    nsCString value;
    return NS_SUCCEEDED(inner_->GetRequestHeader(nsCString("X-Test-Block"), value));
}

NS_IMETHODIMP TestWrapperChannel::Open(nsIInputStream** stream) {
    if (stream == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *stream = nullptr;
    if (blocked()) {
        inner_->Cancel(NS_ERROR_ABORT);
        return NS_ERROR_ABORT;
    }
    return inner_->Open(stream);
}

NS_IMETHODIMP TestWrapperChannel::AsyncOpen(nsIStreamListener* listener, nsISupports* context) {
    if (blocked()) {
        inner_->Cancel(NS_ERROR_ABORT);
        return NS_OK;
    }
    return inner_->AsyncOpen(listener, context);
}
