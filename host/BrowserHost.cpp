#include "host/BrowserHost.h"

#include <chrono>
#include <cstdio>
#include <new>

#include "dlp/ScanOutcome.h"
#include "host/FileInputStream.h"
#include "host/HostChannel.h"
#include "host/HostHandlerFactory.h"
#include "host/HostProtocolHandler.h"
#include "host/MemoryInputStream.h"
#include "host/PageListener.h"
#include "xpcom/nsCString.h"
#include "xpcom/nsICategoryManager.h"
#include "xpcom/nsIComponentManager.h"
#include "xpcom/nsIComponentRegistrar.h"
#include "xpcom/nsIServiceManager.h"
#include "xpcom/nsIWritablePropertyBag2.h"
#include "xpcom/nsXPCOM.h"

namespace quarl_host {

namespace {

constexpr char kStartupCategory[] = "profile-after-change";

// The host's own handler classes.
constexpr nsCID kHostHttpHandlerCID = {
    0x43d26811, 0x4fe5, 0x4056, {0xb4, 0x6f, 0x22, 0x4e, 0xeb, 0x92, 0x27, 0x8c}};
constexpr nsCID kHostHttpsHandlerCID = {
    0x9dab2456, 0xcf98, 0x4b4a, {0x9d, 0x2a, 0xda, 0x13, 0x33, 0xfb, 0x72, 0xda}};

std::string hex(nsresult rv) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(rv));
    return text;
}

std::string summarise(const std::vector<PageListener::Named>& named) {
    if (named.empty()) {
        return std::string();
    }
    for (const auto& one : named) {
        if (one != named.front()) {
            return "mixed";
        }
    }
    switch (named.front()) {
        case PageListener::Named::kPage:
            return "page";
        case PageListener::Named::kHost:
            return "host";
        case PageListener::Named::kOther:
            return "other";
    }
    return "other";
}

// What the host's own channel saw: opened, cancelled, the response; the
// network's failure as the request's error.
std::string readHostChannel(HostChannel& host, RequestOutcome* outcome) {
    outcome->opened = host.wasOpened();
    outcome->cancelled = host.cancelStatus();
    const auto& response = host.response();
    if (!response) {
        return std::string();
    }
    if (NS_FAILED(response->status)) {
        return response->error.empty() ? "the network failed: " + hex(response->status)
                                       : response->error;
    }
    outcome->httpStatus = response->httpStatus;
    outcome->responseBytes = response->body.size();
    return std::string();
}

// What a component recorded on the host's channel about its scan, read as
// any holder of the channel reads it: through its property bag.
void readScanOutcome(HostChannel& channel, RequestOutcome* outcome) {
    nsCOMPtr<nsIPropertyBag2> bag = do_QueryInterface(static_cast<nsIHttpChannel*>(&channel));
    if (!bag) {
        return;
    }
    nsCString scan;
    if (NS_FAILED(bag->GetPropertyAsACString(nsCString(quarl_dlp::ScanOutcome::kProperty), scan))) {
        return;
    }
    outcome->scan = scan.str();
    int32_t value = 0;
    if (NS_SUCCEEDED(bag->GetPropertyAsInt32(nsCString(quarl_dlp::ScanOutcome::kAgentErrorProperty),
                                             &value))) {
        outcome->agentError = value;
    }
    if (NS_SUCCEEDED(
            bag->GetPropertyAsInt32(nsCString(quarl_dlp::ScanOutcome::kStatusProperty), &value))) {
        outcome->scanStatus = static_cast<uint32_t>(value);
    }
}

}  // namespace

BrowserHost::BrowserHost(Network& network, std::ostream& diagnostics)
    : network_(network), diagnostics_(diagnostics) {}

BrowserHost::~BrowserHost() {
    shutdown();
}

void BrowserHost::shutdown() {
    if (shutDown_) {
        return;
    }
    shutDown_ = true;
    events_.runUntilIdle();
    channels_.clear();
    NS_ShutdownXPCOM();
    module_.unload();
}

bool BrowserHost::start(const std::optional<std::string>& modulePath, std::string* error) {
    nsCOMPtr<nsIComponentManager> components;
    NS_GetComponentManager(getter_AddRefs(components));
    nsCOMPtr<nsIComponentRegistrar> registrar = do_QueryInterface(components);
    struct Scheme {
        const char* name;
        int port;
        const nsCID* cid;
        const char* className;
    };
    for (const Scheme& scheme : {Scheme{"http", 80, &kHostHttpHandlerCID, "HostHttpHandler"},
                                 Scheme{"https", 443, &kHostHttpsHandlerCID, "HostHttpsHandler"}}) {
        nsCOMPtr<HostProtocolHandler> handler = new (std::nothrow)
            HostProtocolHandler(scheme.name, scheme.port, network_, events_, channels_);
        nsCOMPtr<nsIFactory> factory =
            handler ? new (std::nothrow) HostHandlerFactory(handler) : nullptr;
        const std::string contract =
            std::string(NS_PROTOCOL_HANDLER_CONTRACTID_PREFIX) + scheme.name;
        const nsresult rv = factory ? registrar->RegisterFactory(*scheme.cid, scheme.className,
                                                                 contract.c_str(), factory)
                                    : NS_ERROR_OUT_OF_MEMORY;
        if (NS_FAILED(rv)) {
            *error =
                "cannot register the host's " + std::string(scheme.name) + " handler: " + hex(rv);
            return false;
        }
    }
    if (modulePath && !module_.load(*modulePath, error)) {
        return false;
    }
    createStartupComponents();
    return true;
}

void BrowserHost::createStartupComponents() {
    nsCOMPtr<nsIComponentManager> components;
    NS_GetComponentManager(getter_AddRefs(components));
    nsCOMPtr<nsICategoryManager> categories = do_QueryInterface(components);
    nsCOMPtr<nsIServiceManager> services = do_QueryInterface(components);
    uint32_t count = 0;
    categories->GetCategoryEntryCount(kStartupCategory, &count);
    for (uint32_t i = 0; i < count; ++i) {
        nsCString entry;
        nsCString contract;
        if (NS_FAILED(categories->GetCategoryEntryAt(kStartupCategory, i, entry, contract))) {
            continue;
        }
        nsCOMPtr<nsISupports> component;
        const nsresult rv = services->GetServiceByContractID(
            contract.get(), NS_GET_IID(nsISupports), getter_AddRefs(component));
        if (NS_FAILED(rv)) {
            diagnostics_ << "dlp-browser: start-up component \"" << entry.str() << "\" ("
                         << contract.str() << ") failed: " << hex(rv) << "\n";
        }
    }
}

RequestOutcome BrowserHost::run(const RequestSpec& request) {
    RequestOutcome outcome;
    outcome.method = request.method;
    outcome.url = request.url;
    const auto started = std::chrono::steady_clock::now();
    channels_.clear();
    nsCOMPtr<nsIChannel> channel;
    HostChannel* host = nullptr;
    std::string error = makeChannel(request, &channel, &host);
    if (error.empty()) {
        // The host's channel is the one its handlers made for this request.
        outcome.wrapped = host == nullptr || static_cast<nsIChannel*>(host) != channel.get();
        error = setUpRequest(request, channel);
    }
    if (error.empty()) {
        error = openAndRun(request, channel, host, &outcome);
    }
    outcome.error = error;
    outcome.elapsedUs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                                  std::chrono::steady_clock::now() - started)
                                                  .count());
    channels_.clear();
    return outcome;
}

std::string BrowserHost::makeChannel(const RequestSpec& request, nsCOMPtr<nsIChannel>* channel,
                                     HostChannel** host) {
    HostURI::Parts parts;
    std::string parseError;
    if (!HostURI::parse(request.url, &parts, &parseError)) {
        return parseError;
    }
    // The handler registered for the scheme now, so a component's takes over.
    nsCOMPtr<nsIServiceManager> services;
    NS_GetServiceManager(getter_AddRefs(services));
    const std::string contract = std::string(NS_PROTOCOL_HANDLER_CONTRACTID_PREFIX) + parts.scheme;
    nsCOMPtr<nsIProtocolHandler> handler;
    nsresult rv = services->GetServiceByContractID(contract.c_str(), NS_GET_IID(nsIProtocolHandler),
                                                   getter_AddRefs(handler));
    if (NS_FAILED(rv) || !handler) {
        return "no protocol handler for " + parts.scheme + ": " + hex(rv);
    }
    nsCOMPtr<nsIURI> uri;
    rv = handler->NewURI(nsCString(request.url), nullptr, nullptr, getter_AddRefs(uri));
    if (NS_FAILED(rv) || !uri) {
        return "NewURI failed: " + hex(rv);
    }
    rv = handler->NewChannel(uri, getter_AddRefs(*channel));
    if (NS_FAILED(rv) || !*channel) {
        return "NewChannel failed: " + hex(rv);
    }
    *host = channels_.last();
    return std::string();
}

std::string BrowserHost::setUpRequest(const RequestSpec& request,
                                      const nsCOMPtr<nsIChannel>& channel) {
    nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel);
    if (!http) {
        return "the channel has no nsIHttpChannel";
    }
    nsresult rv = http->SetRequestMethod(nsCString(request.method));
    for (const auto& header : request.headers) {
        if (NS_SUCCEEDED(rv)) {
            rv = http->SetRequestHeader(nsCString(header.first), nsCString(header.second), false);
        }
    }
    if (NS_FAILED(rv)) {
        return "setting up the request failed: " + hex(rv);
    }
    if (!request.body && !request.bodyFile) {
        return std::string();
    }
    nsCOMPtr<nsIInputStream> body;
    if (request.bodyFile) {
        nsCOMPtr<FileInputStream> file;
        std::string fileError;
        if (!FileInputStream::open(*request.bodyFile, getter_AddRefs(file), &fileError)) {
            return "cannot read body file '" + *request.bodyFile + "': " + fileError;
        }
        body = file.get();
    } else {
        body = new (std::nothrow) MemoryInputStream(*request.body);
    }
    nsCOMPtr<nsIUploadChannel> upload = do_QueryInterface(channel);
    rv = !upload ? NS_ERROR_NO_INTERFACE
         : !body ? NS_ERROR_OUT_OF_MEMORY
                 // The headers are the page's own; the stream holds only the body.
                 : upload->SetUploadStream(body, nsCString(""), -1);
    if (NS_FAILED(rv)) {
        return "setting the upload stream failed: " + hex(rv);
    }
    return std::string();
}

std::string BrowserHost::openAndRun(const RequestSpec& request, const nsCOMPtr<nsIChannel>& channel,
                                    HostChannel* host, RequestOutcome* outcome) {
    nsIRequest* hostRequest = host != nullptr ? static_cast<nsIHttpChannel*>(host) : nullptr;
    nsCOMPtr<PageListener> listener = new (std::nothrow) PageListener(channel, hostRequest);
    if (!listener) {
        return "out of memory";
    }
    if (request.sync) {
        nsCOMPtr<nsIInputStream> response;
        outcome->result = channel->Open(getter_AddRefs(response));
        if (response) {
            char buffer[4096];
            uint32_t read = 0;
            while (NS_SUCCEEDED(response->Read(buffer, sizeof(buffer), &read)) && read > 0) {
            }
        }
    } else {
        outcome->result = channel->AsyncOpen(listener, nullptr);
    }
    events_.runUntilIdle();
    std::string networkError;
    if (host != nullptr) {
        networkError = readHostChannel(*host, outcome);
        readScanOutcome(*host, outcome);
    }
    outcome->listener = listener->callbacks();
    const std::string named = summarise(listener->named());
    if (!named.empty()) {
        outcome->listenerRequest = named;
    }
    return networkError;
}

}  // namespace quarl_host
