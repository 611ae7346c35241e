#pragma once

// The host's own HTTP channel: what the host's http and https protocol
// handlers make, and what a component may wrap.
//
// Before it is opened it carries a method ("GET" to start with), a URI,
// request headers (visited in the order they were first set) and an optional
// upload stream. Opened, it hands the request to the network with the upload
// stream put at its start (and puts it back there afterwards), and delivers
// the response:
// - AsyncOpen: returns at once; the host's event loop then calls the
//   listener's OnStartRequest, OnDataAvailable (when there is a body) and
//   OnStopRequest, in that order, with this channel as the request. A Cancel
//   during the delivery skips what is left but OnStopRequest, which gets the
//   cancel status.
// - Open: returns a stream of the response body.
// Cancel before opening records the status; a later Open or AsyncOpen opens
// nothing and returns that status. A channel opens once; the request cannot be
// changed after that (NS_ERROR_ALREADY_OPENED).
//
// Thread safety: main thread only (plain count).

#include <map>
#include <optional>
#include <string>
#include <variant>

#include "host/EventQueue.h"
#include "host/HeaderList.h"
#include "host/HostURI.h"
#include "host/Network.h"
#include "xpcom/nsCOMPtr.h"
#include "xpcom/nsIHttpChannel.h"
#include "xpcom/nsIInputStream.h"
#include "xpcom/nsIInterfaceRequestor.h"
#include "xpcom/nsILoadGroup.h"
#include "xpcom/nsIStreamListener.h"
#include "xpcom/nsISupportsImpl.h"
#include "xpcom/nsIUploadChannel.h"
#include "xpcom/nsIWritablePropertyBag2.h"

namespace quarl_host {

class HostChannel final : public nsIHttpChannel,
                          public nsIUploadChannel,
                          public nsIWritablePropertyBag2 {
  public:
    NS_DECL_ISUPPORTS

    // `network` and `events` outlive every channel (the host owns them).
    HostChannel(HostURI* uri, Network& network, EventQueue& events);

    // nsIRequest
    NS_DECL_NSIREQUEST

    // nsIChannel
    NS_DECL_NSICHANNEL

    // nsIHttpChannel
    NS_DECL_NSIHTTPCHANNEL

    // nsIUploadChannel
    NS_DECL_NSIUPLOADCHANNEL

    // nsIPropertyBag2, nsIWritablePropertyBag2: what a component that wraps
    // the channel leaves for the host (dlp/ScanOutcome.h).
    NS_DECL_NSIPROPERTYBAG2
    NS_DECL_NSIWRITABLEPROPERTYBAG2

    // What the host reports about the request.
    bool wasOpened() const { return opened_; }
    std::optional<nsresult> cancelStatus() const { return cancelStatus_; }
    const std::optional<NetworkResponse>& response() const { return response_; }

  private:
    ~HostChannel() = default;

    // Sends the request; fills response_.
    nsresult sendRequest();
    void deliver(nsCOMPtr<nsIStreamListener> listener, nsCOMPtr<nsISupports> context);
    static nsresult visit(const HeaderList& headers, nsIHttpHeaderVisitor* visitor);

    Network& network_;
    EventQueue& events_;
    nsCOMPtr<HostURI> uri_;
    nsCOMPtr<nsIURI> originalURI_;
    nsCOMPtr<nsIURI> referrer_;
    nsCOMPtr<nsISupports> owner_;
    nsCOMPtr<nsIInterfaceRequestor> callbacks_;
    nsCOMPtr<nsILoadGroup> loadGroup_;
    nsCOMPtr<nsIInputStream> uploadStream_;
    std::string method_ = "GET";
    HeaderList requestHeaders_;
    HeaderList responseHeaders_;
    std::string contentType_;
    std::string contentCharset_;
    int32_t contentLength_ = -1;
    nsLoadFlags loadFlags_ = 0;
    uint32_t redirectionLimit_ = 20;
    bool allowPipelining_ = true;
    bool opened_ = false;
    bool pending_ = false;
    nsresult status_ = NS_OK;
    std::optional<nsresult> cancelStatus_;
    std::map<std::string, std::variant<int32_t, std::string>, std::less<>> properties_;
    std::optional<NetworkResponse> response_;
};

}  // namespace quarl_host
