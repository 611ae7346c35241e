#include "host/HostProtocolHandler.h"

#include <new>

#include "host/HostChannel.h"
#include "host/HostURI.h"
#include "xpcom/nsCString.h"

namespace quarl_host {

namespace {
nsresult copyOut(const char* text, nsACString& out) {
    return NS_CStringSetData(out, text, NS_CSTRING_LENGTH_TO_NUL);
}
}  // namespace

NS_IMPL_ISUPPORTS(HostProtocolHandler, nsIHttpProtocolHandler, nsIProxiedProtocolHandler,
                  nsIProtocolHandler)

HostProtocolHandler::HostProtocolHandler(std::string scheme, int defaultPort, Network& network,
                                         EventQueue& events, ChannelRecorder& channels)
    : scheme_(std::move(scheme)),
      defaultPort_(defaultPort),
      network_(network),
      events_(events),
      channels_(channels) {}

NS_IMETHODIMP HostProtocolHandler::GetScheme(nsACString& scheme) {
    return copyOut(scheme_.c_str(), scheme);
}

NS_IMETHODIMP HostProtocolHandler::GetDefaultPort(int32_t* port) {
    if (port == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *port = defaultPort_;
    return NS_OK;
}

NS_IMETHODIMP HostProtocolHandler::GetProtocolFlags(uint32_t* flags) {
    if (flags == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *flags = 0;
    return NS_OK;
}

NS_IMETHODIMP HostProtocolHandler::NewURI(const nsACString& spec, const char*, nsIURI*,
                                          nsIURI** result) {
    if (result == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *result = nullptr;
    std::string error;
    HostURI* uri = HostURI::create(std::string(nsCString::view(spec)), &error);
    if (uri == nullptr) {
        return NS_ERROR_MALFORMED_URI;
    }
    *result = uri;  // create's reference goes to the caller
    return NS_OK;
}

NS_IMETHODIMP HostProtocolHandler::NewChannel(nsIURI* uri, nsIChannel** result) {
    if (uri == nullptr || result == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *result = nullptr;
    // Any nsIURI will do: the channel works from its spec.
    nsCString spec;
    nsresult rv = uri->GetSpec(spec);
    if (NS_FAILED(rv)) {
        return rv;
    }
    std::string error;
    nsCOMPtr<HostURI> own;
    own.adopt(HostURI::create(spec.str(), &error));
    if (!own) {
        return NS_ERROR_MALFORMED_URI;
    }
    nsCOMPtr<HostChannel> channel = new (std::nothrow) HostChannel(own, network_, events_);
    if (!channel) {
        return NS_ERROR_OUT_OF_MEMORY;
    }
    channels_.record(channel);
    channel.forget(result);
    return NS_OK;
}

NS_IMETHODIMP HostProtocolHandler::AllowPort(int32_t, const char*, bool* allowed) {
    if (allowed == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *allowed = false;  // only the scheme's own ports, as a browser does
    return NS_OK;
}

NS_IMETHODIMP HostProtocolHandler::NewProxiedChannel(nsIURI* uri, nsIProxyInfo*,
                                                     nsIChannel** result) {
    return NewChannel(uri, result);
}

NS_IMETHODIMP HostProtocolHandler::GetUserAgent(nsACString& value) {
    return copyOut("Mozilla/5.0 (Windows NT 6.1) dlp-browser/1.0", value);
}
NS_IMETHODIMP HostProtocolHandler::GetAppName(nsACString& value) {
    return copyOut("dlp-browser", value);
}
NS_IMETHODIMP HostProtocolHandler::GetAppVersion(nsACString& value) {
    return copyOut("1.0", value);
}
NS_IMETHODIMP HostProtocolHandler::GetProduct(nsACString& value) {
    return copyOut("dlp-browser", value);
}
NS_IMETHODIMP HostProtocolHandler::GetProductSub(nsACString& value) {
    return copyOut("1", value);
}
NS_IMETHODIMP HostProtocolHandler::GetPlatform(nsACString& value) {
    return copyOut("Windows", value);
}
NS_IMETHODIMP HostProtocolHandler::GetOscpu(nsACString& value) {
    return copyOut("Windows NT 6.1", value);
}
NS_IMETHODIMP HostProtocolHandler::GetMisc(nsACString& value) {
    return copyOut("", value);
}

}  // namespace quarl_host
