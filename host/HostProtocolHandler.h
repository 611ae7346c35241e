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
    NS_IMETHOD GetScheme(nsACString& scheme) override;
    NS_IMETHOD GetDefaultPort(int32_t* port) override;
    NS_IMETHOD GetProtocolFlags(uint32_t* flags) override;
    NS_IMETHOD NewURI(const nsACString& spec, const char* originCharset, nsIURI* baseURI,
                      nsIURI** result) override;
    NS_IMETHOD NewChannel(nsIURI* uri, nsIChannel** result) override;
    NS_IMETHOD AllowPort(int32_t port, const char* scheme, bool* allowed) override;

    // nsIProxiedProtocolHandler: the proxy is not used by the host's network.
    NS_IMETHOD NewProxiedChannel(nsIURI* uri, nsIProxyInfo* proxy, nsIChannel** result) override;

    // nsIHttpProtocolHandler
    NS_IMETHOD GetUserAgent(nsACString& value) override;
    NS_IMETHOD GetAppName(nsACString& value) override;
    NS_IMETHOD GetAppVersion(nsACString& value) override;
    NS_IMETHOD GetProduct(nsACString& value) override;
    NS_IMETHOD GetProductSub(nsACString& value) override;
    NS_IMETHOD GetPlatform(nsACString& value) override;
    NS_IMETHOD GetOscpu(nsACString& value) override;
    NS_IMETHOD GetMisc(nsACString& value) override;

  private:
    ~HostProtocolHandler() = default;

    const std::string scheme_;
    const int defaultPort_;
    Network& network_;
    EventQueue& events_;
    ChannelRecorder& channels_;
};

}  // namespace quarl_host
