#include "host/HostChannel.h"

#include <new>

#include "host/MemoryInputStream.h"
#include "xpcom/nsCString.h"
#include "xpcom/nsIHttpHeaderVisitor.h"
#include "xpcom/nsISeekableStream.h"

namespace quarl_host {

namespace {

nsresult copyOut(const std::string& text, nsACString& out) {
    return NS_CStringSetData(out, text.data(), static_cast<uint32_t>(text.size()));
}

// Writes a plain value to an out parameter that may be null.
template <class T, class V>
nsresult valueOut(V value, T* out) {
    if (out == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *out = value;
    return NS_OK;
}

template <class T>
nsresult getInterface(const nsCOMPtr<T>& field, T** out) {
    if (out == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    nsCOMPtr<T> copy = field;
    copy.forget(out);
    return NS_OK;
}

}  // namespace

NS_IMPL_ISUPPORTS(HostChannel, nsIHttpChannel, nsIChannel, nsIRequest, nsIUploadChannel,
                  nsIWritablePropertyBag2, nsIPropertyBag2)

HostChannel::HostChannel(HostURI* uri, Network& network, EventQueue& events)
    : network_(network), events_(events), uri_(uri), originalURI_(uri) {}

NS_IMETHODIMP HostChannel::GetName(nsACString& name) {
    return copyOut(uri_->parts().spec, name);
}

NS_IMETHODIMP HostChannel::IsPending(bool* pending) {
    return valueOut(pending_, pending);
}

NS_IMETHODIMP HostChannel::GetStatus(nsresult* status) {
    return valueOut(status_, status);
}

NS_IMETHODIMP HostChannel::Cancel(nsresult status) {
    if (NS_SUCCEEDED(status)) {
        return NS_ERROR_INVALID_ARG;  // a cancel carries the failure that ends the request
    }
    if (!cancelStatus_) {  // the first cancel decides the request's status
        cancelStatus_ = status;
        status_ = status;
    }
    return NS_OK;
}

NS_IMETHODIMP HostChannel::Suspend() {
    return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP HostChannel::Resume() {
    return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP HostChannel::GetLoadGroup(nsILoadGroup** group) {
    return getInterface(loadGroup_, group);
}

NS_IMETHODIMP HostChannel::SetLoadGroup(nsILoadGroup* group) {
    loadGroup_ = group;
    return NS_OK;
}

NS_IMETHODIMP HostChannel::GetLoadFlags(nsLoadFlags* flags) {
    return valueOut(loadFlags_, flags);
}

NS_IMETHODIMP HostChannel::SetLoadFlags(nsLoadFlags flags) {
    loadFlags_ = flags;
    return NS_OK;
}

NS_IMETHODIMP HostChannel::GetOriginalURI(nsIURI** uri) {
    return getInterface(originalURI_, uri);
}

NS_IMETHODIMP HostChannel::SetOriginalURI(nsIURI* uri) {
    if (uri == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    originalURI_ = uri;
    return NS_OK;
}

NS_IMETHODIMP HostChannel::GetURI(nsIURI** uri) {
    if (uri == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    nsCOMPtr<nsIURI> copy(uri_.get());
    copy.forget(uri);
    return NS_OK;
}

NS_IMETHODIMP HostChannel::GetOwner(nsISupports** owner) {
    return getInterface(owner_, owner);
}

NS_IMETHODIMP HostChannel::SetOwner(nsISupports* owner) {
    owner_ = owner;
    return NS_OK;
}

NS_IMETHODIMP HostChannel::GetNotificationCallbacks(nsIInterfaceRequestor** callbacks) {
    return getInterface(callbacks_, callbacks);
}

NS_IMETHODIMP HostChannel::SetNotificationCallbacks(nsIInterfaceRequestor* callbacks) {
    callbacks_ = callbacks;
    return NS_OK;
}

NS_IMETHODIMP HostChannel::GetSecurityInfo(nsISupports** info) {
    return valueOut(nullptr, info);
}

NS_IMETHODIMP HostChannel::GetContentType(nsACString& type) {
    return copyOut(contentType_, type);
}

NS_IMETHODIMP HostChannel::SetContentType(const nsACString& type) {
    contentType_ = nsCString::view(type);
    return NS_OK;
}

NS_IMETHODIMP HostChannel::GetContentCharset(nsACString& charset) {
    return copyOut(contentCharset_, charset);
}

NS_IMETHODIMP HostChannel::SetContentCharset(const nsACString& charset) {
    contentCharset_ = nsCString::view(charset);
    return NS_OK;
}

NS_IMETHODIMP HostChannel::GetContentLength(int32_t* length) {
    return valueOut(contentLength_, length);
}

NS_IMETHODIMP HostChannel::SetContentLength(int32_t length) {
    contentLength_ = length;
    return NS_OK;
}

nsresult HostChannel::sendRequest() {
    NetworkRequest request;
    const HostURI::Parts& parts = uri_->parts();
    request.method = method_;
    request.url = parts.spec;
    request.scheme = parts.scheme;
    request.host = parts.host;
    request.port = parts.port;
    request.path = parts.requestPath;
    request.headers = requestHeaders_.entries();
    nsCOMPtr<nsISeekableStream> seekable = do_QueryInterface(uploadStream_);
    if (seekable) {
        seekable->Seek(NS_SEEK_SET, 0);
    }
    request.body = uploadStream_;
    response_ = network_.send(request);
    if (seekable) {
        seekable->Seek(NS_SEEK_SET, 0);
    }
    for (const auto& header : response_->headers) {
        responseHeaders_.set(header.first, header.second, HeaderList::Merge::kYes);
    }
    if (const std::string* type = responseHeaders_.find("Content-Type")) {
        contentType_ = *type;
    }
    contentLength_ = static_cast<int32_t>(response_->body.size());
    return response_->status;
}

NS_IMETHODIMP HostChannel::Open(nsIInputStream** stream) {
    if (stream == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *stream = nullptr;
    if (opened_) {
        return NS_ERROR_ALREADY_OPENED;
    }
    if (cancelStatus_) {
        return *cancelStatus_;
    }
    opened_ = true;
    const nsresult rv = sendRequest();
    if (NS_FAILED(rv)) {
        status_ = rv;
        return rv;
    }
    nsCOMPtr<nsIInputStream> body = new (std::nothrow) MemoryInputStream(response_->body);
    if (!body) {
        return NS_ERROR_OUT_OF_MEMORY;
    }
    body.forget(stream);
    return NS_OK;
}

NS_IMETHODIMP HostChannel::AsyncOpen(nsIStreamListener* listener, nsISupports* context) {
    if (listener == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    if (opened_) {
        return NS_ERROR_ALREADY_OPENED;
    }
    if (cancelStatus_) {
        return *cancelStatus_;
    }
    opened_ = true;
    pending_ = true;
    const nsresult rv = sendRequest();
    if (NS_FAILED(rv) && !cancelStatus_) {
        status_ = rv;
    }
    // The channel, the listener and the context stay alive until the delivery ran.
    nsCOMPtr<HostChannel> self(this);
    nsCOMPtr<nsIStreamListener> heldListener(listener);
    nsCOMPtr<nsISupports> heldContext(context);
    events_.post([self, heldListener, heldContext] { self->deliver(heldListener, heldContext); });
    return NS_OK;
}

void HostChannel::deliver(nsCOMPtr<nsIStreamListener> listener, nsCOMPtr<nsISupports> context) {
    nsIRequest* request = static_cast<nsIHttpChannel*>(this);
    listener->OnStartRequest(request, context);
    if (NS_SUCCEEDED(status_) && response_ && !response_->body.empty()) {
        nsCOMPtr<nsIInputStream> body = new (std::nothrow) MemoryInputStream(response_->body);
        if (body) {
            listener->OnDataAvailable(request, context, body, 0,
                                      static_cast<uint32_t>(response_->body.size()));
        } else {
            status_ = NS_ERROR_OUT_OF_MEMORY;
        }
    }
    pending_ = false;
    listener->OnStopRequest(request, context, status_);
}

NS_IMETHODIMP HostChannel::GetRequestMethod(nsACString& method) {
    return copyOut(method_, method);
}

NS_IMETHODIMP HostChannel::SetRequestMethod(const nsACString& method) {
    if (opened_) {
        return NS_ERROR_ALREADY_OPENED;
    }
    const std::string_view text = nsCString::view(method);
    if (text.empty()) {
        return NS_ERROR_INVALID_ARG;
    }
    method_ = text;
    return NS_OK;
}

NS_IMETHODIMP HostChannel::GetReferrer(nsIURI** referrer) {
    return getInterface(referrer_, referrer);
}

NS_IMETHODIMP HostChannel::SetReferrer(nsIURI* referrer) {
    if (opened_) {
        return NS_ERROR_ALREADY_OPENED;
    }
    referrer_ = referrer;
    return NS_OK;
}

NS_IMETHODIMP HostChannel::GetRequestHeader(const nsACString& header, nsACString& value) {
    const std::string* found = requestHeaders_.find(std::string(nsCString::view(header)));
    return found == nullptr ? NS_ERROR_NOT_AVAILABLE : copyOut(*found, value);
}

NS_IMETHODIMP HostChannel::SetRequestHeader(const nsACString& header, const nsACString& value,
                                            bool merge) {
    if (opened_) {
        return NS_ERROR_ALREADY_OPENED;
    }
    const std::string name(nsCString::view(header));
    if (name.empty()) {
        return NS_ERROR_INVALID_ARG;
    }
    requestHeaders_.set(name, std::string(nsCString::view(value)),
                        merge ? HeaderList::Merge::kYes : HeaderList::Merge::kNo);
    return NS_OK;
}

nsresult HostChannel::visit(const HeaderList& headers, nsIHttpHeaderVisitor* visitor) {
    if (visitor == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    // A copy: the visitor may change the headers while it is called.
    const auto entries = headers.entries();
    for (const auto& entry : entries) {
        nsCString name(entry.first);
        nsCString value(entry.second);
        const nsresult rv = visitor->VisitHeader(name, value);
        if (NS_FAILED(rv)) {
            return rv;
        }
    }
    return NS_OK;
}

NS_IMETHODIMP HostChannel::VisitRequestHeaders(nsIHttpHeaderVisitor* visitor) {
    return visit(requestHeaders_, visitor);
}

NS_IMETHODIMP HostChannel::GetAllowPipelining(bool* allow) {
    return valueOut(allowPipelining_, allow);
}

NS_IMETHODIMP HostChannel::SetAllowPipelining(bool allow) {
    allowPipelining_ = allow;
    return NS_OK;
}

NS_IMETHODIMP HostChannel::GetRedirectionLimit(uint32_t* limit) {
    return valueOut(redirectionLimit_, limit);
}

NS_IMETHODIMP HostChannel::SetRedirectionLimit(uint32_t limit) {
    redirectionLimit_ = limit;
    return NS_OK;
}

NS_IMETHODIMP HostChannel::GetResponseStatus(uint32_t* status) {
    if (status == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    if (!response_ || NS_FAILED(response_->status)) {
        return NS_ERROR_NOT_AVAILABLE;
    }
    return valueOut(response_->httpStatus, status);
}

NS_IMETHODIMP HostChannel::GetResponseStatusText(nsACString& text) {
    if (!response_ || NS_FAILED(response_->status)) {
        return NS_ERROR_NOT_AVAILABLE;
    }
    return copyOut(response_->statusText, text);
}

NS_IMETHODIMP HostChannel::GetRequestSucceeded(bool* succeeded) {
    if (succeeded == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    if (!response_ || NS_FAILED(response_->status)) {
        return NS_ERROR_NOT_AVAILABLE;
    }
    return valueOut(response_->httpStatus >= 200 && response_->httpStatus < 300, succeeded);
}

NS_IMETHODIMP HostChannel::GetResponseHeader(const nsACString& header, nsACString& value) {
    const std::string* found = responseHeaders_.find(std::string(nsCString::view(header)));
    return found == nullptr ? NS_ERROR_NOT_AVAILABLE : copyOut(*found, value);
}

NS_IMETHODIMP HostChannel::SetResponseHeader(const nsACString& header, const nsACString& value,
                                             bool merge) {
    if (!response_) {
        return NS_ERROR_NOT_AVAILABLE;
    }
    const std::string name(nsCString::view(header));
    if (name.empty()) {
        return NS_ERROR_INVALID_ARG;
    }
    responseHeaders_.set(name, std::string(nsCString::view(value)),
                         merge ? HeaderList::Merge::kYes : HeaderList::Merge::kNo);
    return NS_OK;
}

NS_IMETHODIMP HostChannel::VisitResponseHeaders(nsIHttpHeaderVisitor* visitor) {
    if (!response_) {
        return NS_ERROR_NOT_AVAILABLE;
    }
    return visit(responseHeaders_, visitor);
}

NS_IMETHODIMP HostChannel::IsNoStoreResponse(bool* noStore) {
    return valueOut(false, noStore);
}

NS_IMETHODIMP HostChannel::IsNoCacheResponse(bool* noCache) {
    return valueOut(false, noCache);
}

NS_IMETHODIMP HostChannel::SetUploadStream(nsIInputStream* stream, const nsACString& contentType,
                                           int32_t contentLength) {
    if (opened_) {
        return NS_ERROR_ALREADY_OPENED;
    }
    uploadStream_ = stream;
    const std::string type(nsCString::view(contentType));
    if (stream != nullptr && !type.empty()) {
        requestHeaders_.set("Content-Type", type, HeaderList::Merge::kNo);
    }
    (void)contentLength;  // the network sends what the stream holds
    return NS_OK;
}

NS_IMETHODIMP HostChannel::GetUploadStream(nsIInputStream** stream) {
    return getInterface(uploadStream_, stream);
}

// ---------------------------------------------------------------------------
// Properties

NS_IMETHODIMP HostChannel::GetPropertyAsInt32(const nsACString& name, int32_t* value) {
    if (value == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    const auto found = properties_.find(nsCString::view(name));
    if (found == properties_.end() || !std::holds_alternative<int32_t>(found->second)) {
        return NS_ERROR_NOT_AVAILABLE;
    }
    *value = std::get<int32_t>(found->second);
    return NS_OK;
}

NS_IMETHODIMP HostChannel::GetPropertyAsACString(const nsACString& name, nsACString& value) {
    const auto found = properties_.find(nsCString::view(name));
    if (found == properties_.end() || !std::holds_alternative<std::string>(found->second)) {
        return NS_ERROR_NOT_AVAILABLE;
    }
    return copyOut(std::get<std::string>(found->second), value);
}

NS_IMETHODIMP HostChannel::HasKey(const nsACString& name, bool* result) {
    return valueOut(properties_.count(nsCString::view(name)) != 0, result);
}

NS_IMETHODIMP HostChannel::SetPropertyAsInt32(const nsACString& name, int32_t value) {
    properties_[std::string(nsCString::view(name))] = value;
    return NS_OK;
}

NS_IMETHODIMP HostChannel::SetPropertyAsACString(const nsACString& name, const nsACString& value) {
    properties_[std::string(nsCString::view(name))] = std::string(nsCString::view(value));
    return NS_OK;
}

}  // namespace quarl_host
