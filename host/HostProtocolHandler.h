#pragma once

// The host's own protocol handler for one scheme (http or https): makes
// HostURIs and HostChannels. It is the service the host registers under
// NS_PROTOCOL_HANDLER_CONTRACTID_PREFIX + scheme, before any module is loaded,
// so a component finds it there as "the browser's own handler".
//
// Thread safety: interlocked count (a browser may share handlers between
// threads); the host calls it on its main thread.

#include <string>

#include "host/ChannelRecorder.h"
#include "host/EventQueue.h"
#include "host/Network.h"
#include "xpcom/nsIHttpProtocolHandler.h"
#include "xpcom/nsISupportsImpl.h"

namespace quarl_host {

class HostProtocolHandler final : public nsIHttpProtocolHandler {
  public:
    NS_DECL_THREADSAFE_ISUPPORTS

    // `network`, `events` and `channels` outlive the handler; every channel
    // made is recorded in `channels`.
    HostProtocolHandler(std::string scheme, int defaultPort, Network& network, EventQueue& events,
                        ChannelRecorder& channels);

    // nsIProtocolHandler
    NS_DECL_NSIPROTOCOLHANDLER

    // nsIProxiedProtocolHandler: the proxy is not used by the host's network.
    NS_DECL_NSIPROXIEDPROTOCOLHANDLER

    // nsIHttpProtocolHandler
    NS_DECL_NSIHTTPPROTOCOLHANDLER

  private:
    ~HostProtocolHandler() = default;

    const std::string scheme_;
    const int defaultPort_;
    Network& network_;
    EventQueue& events_;
    ChannelRecorder& channels_;
};

}  // namespace quarl_host
