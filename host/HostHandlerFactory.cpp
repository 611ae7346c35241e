#include "host/HostHandlerFactory.h"

namespace quarl_host {

NS_IMPL_ISUPPORTS(HostHandlerFactory, nsIFactory)

NS_IMETHODIMP HostHandlerFactory::CreateInstance(nsISupports* outer, const nsIID& iid,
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

NS_IMETHODIMP HostHandlerFactory::LockFactory(bool) {
    return NS_OK;
}

}  // namespace quarl_host
