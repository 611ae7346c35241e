#include "host/PageListener.h"

#include "xpcom/nsIInputStream.h"

namespace quarl_host {

NS_IMPL_ISUPPORTS(PageListener, nsIStreamListener, nsIRequestObserver)

void PageListener::record(const char* callback, nsIRequest* request) {
    callbacks_.push_back(callback);
    // The page's channel first: without a wrapper it is the host's channel too.
    named_.push_back(request == pageChannel_   ? Named::kPage
                     : request == hostChannel_ ? Named::kHost
                                               : Named::kOther);
}

NS_IMETHODIMP PageListener::OnStartRequest(nsIRequest* request, nsISupports*) {
    record("OnStartRequest", request);
    return NS_OK;
}

NS_IMETHODIMP PageListener::OnStopRequest(nsIRequest* request, nsISupports*, nsresult) {
    record("OnStopRequest", request);
    stopped_ = true;
    return NS_OK;
}

NS_IMETHODIMP PageListener::OnDataAvailable(nsIRequest* request, nsISupports*,
                                            nsIInputStream* stream, uint32_t, uint32_t count) {
    record("OnDataAvailable", request);
    if (stream == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    char buffer[4096];
    uint32_t left = count;
    while (left > 0) {
        uint32_t read = 0;
        const nsresult rv =
            stream->Read(buffer, left < sizeof(buffer) ? left : sizeof(buffer), &read);
        if (NS_FAILED(rv)) {
            return rv;
        }
        if (read == 0) {
            break;
        }
        bytesRead_ += read;
        left -= read;
    }
    return NS_OK;
}

}  // namespace quarl_host
