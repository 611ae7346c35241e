#pragma once

// The browser host: start-up as a browser does it, then requests.
//
// start():
//   1. registers the host's own http and https protocol handlers (factories
//      under NS_PROTOCOL_HANDLER_CONTRACTID_PREFIX + scheme);
//   2. loads and registers the component module, if one is given;
//   3. gets every "profile-after-change" category entry's value as a service
//      (the component is created, and the runtime keeps it until shutdown);
//      a component that fails is reported on the diagnostics stream and
//      start-up goes on, as in a browser.
// run(): gets the protocol-handler service for the URL's scheme anew for
// every request (so whatever handler is registered by then makes the
// channel), makes the URI and the channel through it, sets method, headers
// and upload stream, opens it, and runs the event loop until the request ended.
// shutdown() (and the destructor, if it was not called) ends in this order:
// pending events run, the host's channel records go, the runtime is shut down
// (which calls the module's unload procedure), then the module is freed; so
// the module's code never runs after it is unloaded, and it is never left
// for the end of the process to unload.
//
// Thread safety: main thread only.

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "host/ChannelRecorder.h"
#include "host/CommandLine.h"
#include "host/EventQueue.h"
#include "host/HostChannel.h"
#include "host/ModuleLoader.h"
#include "host/Network.h"
#include "host/RequestOutcome.h"

namespace quarl_host {

class BrowserHost {
  public:
    // `network` outlives the host; start-up problems of components go to `diagnostics`.
    BrowserHost(Network& network, std::ostream& diagnostics);
    BrowserHost(const BrowserHost&) = delete;
    BrowserHost& operator=(const BrowserHost&) = delete;
    ~BrowserHost();

    // False with a message in `*error` when the handlers cannot be registered
    // or the module cannot be loaded (nothing of the module is left then).
    bool start(const std::optional<std::string>& modulePath, std::string* error);
    RequestOutcome run(const RequestSpec& request);
    // Ends the host as above; once. No request may run after it.
    void shutdown();

  private:
    void createStartupComponents();
    // The steps of run(); each gives the request's error, empty when it went on.
    std::string makeChannel(const RequestSpec& request, nsCOMPtr<nsIChannel>* channel,
                            HostChannel** host);
    std::string setUpRequest(const RequestSpec& request, const nsCOMPtr<nsIChannel>& channel);
    std::string openAndRun(const RequestSpec& request, const nsCOMPtr<nsIChannel>& channel,
                           HostChannel* host, RequestOutcome* outcome);

    Network& network_;
    std::ostream& diagnostics_;
    EventQueue events_;
    ChannelRecorder channels_;
    ModuleLoader module_;
    bool shutDown_ = false;
};

}  // namespace quarl_host
