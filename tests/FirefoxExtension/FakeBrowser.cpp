#include "tests/FirefoxExtension/FakeBrowser.h"

namespace quarl_test {

NS_IMPL_ISUPPORTS(FakeURI, nsIURI)
NS_IMPL_ADDREF_RELEASE(FakeStream)
NS_IMPL_ISUPPORTS(FakeListener, nsIStreamListener, nsIRequestObserver)
NS_IMPL_ADDREF_RELEASE(FakeChannel)
NS_IMPL_ISUPPORTS(FakeProxyInfo, nsIProxyInfo)
NS_IMPL_ADDREF_RELEASE(FakeProtocolHandler)
NS_IMPL_ISUPPORTS(FakeServiceManager, nsIServiceManager)
NS_IMPL_ADDREF_RELEASE(FakeComponentManager)

NS_IMETHODIMP FakeStream::QueryInterface(const nsIID& iid, void** result) {
    if (result == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *result = nullptr;
    nsISupports* found = nullptr;
    if (iid.Equals(NS_GET_IID(nsIInputStream)) || iid.Equals(NS_GET_IID(nsISupports))) {
        found = static_cast<nsIInputStream*>(this);
    } else if (seekable && iid.Equals(NS_GET_IID(nsISeekableStream))) {
        found = static_cast<nsISeekableStream*>(this);
    }
    if (found == nullptr) {
        return NS_ERROR_NO_INTERFACE;
    }
    found->AddRef();
    *result = found;
    return NS_OK;
}

NS_IMETHODIMP FakeChannel::QueryInterface(const nsIID& iid, void** result) {
    if (result == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *result = nullptr;
    nsISupports* found = nullptr;
    if (iid.Equals(NS_GET_IID(nsISupports)) || iid.Equals(NS_GET_IID(nsIChannel))) {
        found = static_cast<nsIHttpChannel*>(this);
    } else if (answersRequest && iid.Equals(NS_GET_IID(nsIRequest))) {
        found = static_cast<nsIHttpChannel*>(this);
    } else if (answersHttpChannel && iid.Equals(NS_GET_IID(nsIHttpChannel))) {
        found = static_cast<nsIHttpChannel*>(this);
    } else if (answersUploadChannel && iid.Equals(NS_GET_IID(nsIUploadChannel))) {
        found = static_cast<nsIUploadChannel*>(this);
    }
    if (found == nullptr) {
        return NS_ERROR_NO_INTERFACE;
    }
    found->AddRef();
    *result = found;
    return NS_OK;
}

NS_IMETHODIMP FakeProtocolHandler::QueryInterface(const nsIID& iid, void** result) {
    if (result == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *result = nullptr;
    const bool found =
        iid.Equals(NS_GET_IID(nsISupports)) || iid.Equals(NS_GET_IID(nsIHttpProtocolHandler)) ||
        (answersProxiedHandler && iid.Equals(NS_GET_IID(nsIProxiedProtocolHandler))) ||
        (answersProtocolHandler && iid.Equals(NS_GET_IID(nsIProtocolHandler)));
    if (!found) {
        return NS_ERROR_NO_INTERFACE;
    }
    AddRef();
    *result = static_cast<nsIHttpProtocolHandler*>(this);
    return NS_OK;
}

NS_IMETHODIMP FakeComponentManager::QueryInterface(const nsIID& iid, void** result) {
    if (result == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *result = nullptr;
    nsISupports* found = nullptr;
    if (iid.Equals(NS_GET_IID(nsISupports)) || iid.Equals(NS_GET_IID(nsIComponentManager))) {
        found = static_cast<nsIComponentManager*>(this);
    } else if (answersRegistrar && iid.Equals(NS_GET_IID(nsIComponentRegistrar))) {
        found = static_cast<nsIComponentRegistrar*>(this);
    }
    if (found == nullptr) {
        return NS_ERROR_NO_INTERFACE;
    }
    found->AddRef();
    *result = found;
    return NS_OK;
}

}  // namespace quarl_test
