#pragma once

// Fake browser objects for the tests of the component: a URI, a seekable (or
// not) upload stream that records its reads and seeks, an HTTP channel with
// request headers and an upload stream whose interfaces can be taken away, a
// stream listener that records its callbacks, a protocol handler that makes
// fake channels, and a service manager and component manager (with its
// registrar face) that a start-up can be pointed at.
//
// Every fake records what was done to it in `events`, in order, as short
// texts ("Cancel 0x80004004", "AsyncOpen", "OnStartRequest"), so a test can
// assert the order of events. Used by one thread; plain counts.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "xpcom/nsCOMPtr.h"
#include "xpcom/nsCString.h"
#include "xpcom/nsIComponentManager.h"
#include "xpcom/nsIComponentRegistrar.h"
#include "xpcom/nsIFactory.h"
#include "xpcom/nsIHttpChannel.h"
#include "xpcom/nsIHttpHeaderVisitor.h"
#include "xpcom/nsIHttpProtocolHandler.h"
#include "xpcom/nsIInputStream.h"
#include "xpcom/nsIProxyInfo.h"
#include "xpcom/nsISeekableStream.h"
#include "xpcom/nsIServiceManager.h"
#include "xpcom/nsIStreamListener.h"
#include "xpcom/nsISupportsImpl.h"
#include "xpcom/nsIURI.h"
#include "xpcom/nsIUploadChannel.h"

namespace quarl_test {

inline std::string hexStatus(nsresult status) {
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08x", static_cast<unsigned>(status));
    return text;
}

// ---------------------------------------------------------------------------
class FakeURI final : public nsIURI {
  public:
    NS_DECL_ISUPPORTS

    FakeURI(std::string spec, std::string path, std::string scheme)
        : spec(std::move(spec)), path(std::move(path)), scheme(std::move(scheme)) {}

    NS_IMETHOD GetSpec(nsACString& out) override {
        if (failSpec) {
            return NS_ERROR_FAILURE;
        }
        return NS_CStringSetData(out, spec.data(), static_cast<uint32_t>(spec.size()));
    }
    NS_IMETHOD GetPath(nsACString& out) override {
        if (failPath) {
            return NS_ERROR_FAILURE;
        }
        return NS_CStringSetData(out, path.data(), static_cast<uint32_t>(path.size()));
    }
    NS_IMETHOD SchemeIs(const char* name, bool* result) override {
        *result = scheme == name;
        return NS_OK;
    }

    std::string spec;
    std::string path;
    std::string scheme;
    bool failSpec = false;
    bool failPath = false;

  private:
    ~FakeURI() = default;
};

// A URI for `url` ("scheme://host/path..."): the path is everything from the
// first "/" after the host, "/" when there is none.
inline nsCOMPtr<FakeURI> makeURI(const std::string& url) {
    const size_t schemeEnd = url.find("://");
    const std::string scheme = url.substr(0, schemeEnd);
    const size_t pathStart = url.find('/', schemeEnd == std::string::npos ? 0 : schemeEnd + 3);
    const std::string path = pathStart == std::string::npos ? "/" : url.substr(pathStart);
    return nsCOMPtr<FakeURI>(new FakeURI(url, path, scheme));
}

// ---------------------------------------------------------------------------
class FakeStream final : public nsIInputStream, public nsISeekableStream {
  public:
    NS_DECL_ISUPPORTS

    explicit FakeStream(std::string data, bool seekable = true)
        : data(std::move(data)), seekable(seekable) {}

    NS_IMETHOD Close() override { return NS_OK; }
    NS_IMETHOD Available(uint32_t* count) override {
        if (failAvailable) {
            return NS_ERROR_FAILURE;
        }
        *count = announced ? *announced : static_cast<uint32_t>(data.size() - position);
        return NS_OK;
    }
    NS_IMETHOD Read(char* buffer, uint32_t count, uint32_t* read) override {
        if (failReadAt >= 0 && reads.size() == static_cast<size_t>(failReadAt)) {
            events.push_back("Read failed");
            return NS_ERROR_FAILURE;
        }
        const uint64_t left = data.size() - position;
        const uint32_t n = static_cast<uint32_t>(left < count ? left : count);
        if (beforeRead) {
            beforeRead();
        }
        data.copy(buffer, n, static_cast<size_t>(position));
        position += n;
        *read = n;
        reads.push_back(n);
        events.push_back("Read " + std::to_string(n));
        return NS_OK;
    }
    NS_IMETHOD IsNonBlocking(bool* nonBlocking) override {
        *nonBlocking = false;
        return NS_OK;
    }
    NS_IMETHOD Seek(int32_t whence, int64_t offset) override {
        events.push_back("Seek " + std::to_string(whence) + " " + std::to_string(offset));
        if (failSeek || whence != NS_SEEK_SET || offset < 0 ||
            offset > static_cast<int64_t>(data.size())) {
            return NS_ERROR_FAILURE;
        }
        position = static_cast<uint64_t>(offset);
        return NS_OK;
    }
    NS_IMETHOD Tell(int64_t* offset) override {
        *offset = static_cast<int64_t>(position);
        return NS_OK;
    }
    NS_IMETHOD SetEOF() override { return NS_ERROR_NOT_IMPLEMENTED; }

    std::string data;
    bool seekable;
    uint64_t position = 0;
    std::vector<uint32_t> reads;        // bytes that each successful Read gave
    std::vector<std::string> events;    // "Read n", "Read failed", "Seek whence offset"
    int failReadAt = -1;                // index of the Read call that fails; -1: none
    std::function<void()> beforeRead;   // called by each Read before it gives its bytes
    std::optional<uint32_t> announced;  // what Available says; empty: what is left
    bool failAvailable = false;
    bool failSeek = false;

  private:
    ~FakeStream() = default;
};

// ---------------------------------------------------------------------------
class FakeListener final : public nsIStreamListener {
  public:
    NS_DECL_ISUPPORTS

    FakeListener() = default;

    NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports*) override {
        events.push_back("OnStartRequest");
        requests.push_back(request);
        return NS_OK;
    }
    NS_IMETHOD OnStopRequest(nsIRequest* request, nsISupports*, nsresult status) override {
        events.push_back("OnStopRequest " + hexStatus(status));
        requests.push_back(request);
        return NS_OK;
    }
    NS_IMETHOD OnDataAvailable(nsIRequest* request, nsISupports*, nsIInputStream*, uint32_t offset,
                               uint32_t count) override {
        events.push_back("OnDataAvailable " + std::to_string(offset) + " " + std::to_string(count));
        requests.push_back(request);
        return NS_OK;
    }

    std::vector<std::string> events;
    std::vector<nsIRequest*> requests;  // the request of each callback

  private:
    ~FakeListener() = default;
};

// ---------------------------------------------------------------------------
class FakeChannel final : public nsIHttpChannel, public nsIUploadChannel {
  public:
    NS_DECL_ISUPPORTS

    explicit FakeChannel(nsIURI* uri, std::string method = "POST")
        : method(std::move(method)), uri(uri) {}

    // Which interfaces QueryInterface answers (nsIChannel and nsISupports
    // always).
    bool answersHttpChannel = true;
    bool answersRequest = true;
    bool answersUploadChannel = true;

    std::optional<std::string> method;  // empty: GetRequestMethod fails
    nsCOMPtr<nsIURI> uri;               // null: GetURI gives no URI
    bool failGetURI = false;
    std::vector<std::pair<std::string, std::string>> headers;
    bool failVisit = false;
    nsCOMPtr<nsIInputStream> upload;
    bool failGetUpload = false;
    std::string response = "response";

    std::vector<std::string> events;  // "Cancel 0x...", "Open", "AsyncOpen", "AsyncOpen null"
    nsCOMPtr<nsIStreamListener> listener;
    nsCOMPtr<nsISupports> context;

    nsIRequest* asRequest() { return static_cast<nsIHttpChannel*>(this); }
    nsISupports* identity() { return static_cast<nsIHttpChannel*>(this); }

    // Delivers a response to the listener of AsyncOpen, naming `request` (this
    // channel when null) as the request of each callback.
    void deliver(nsIRequest* request = nullptr) {
        nsIRequest* as = request != nullptr ? request : asRequest();
        nsCOMPtr<nsIStreamListener> target = listener;
        target->OnStartRequest(as, context);
        target->OnDataAvailable(as, context, nullptr, 0, static_cast<uint32_t>(response.size()));
        target->OnStopRequest(as, context, NS_OK);
    }

    // nsIRequest
    NS_IMETHOD GetName(nsACString& name) override {
        events.push_back("GetName");
        return NS_CStringSetData(name, "fake-channel", NS_CSTRING_LENGTH_TO_NUL);
    }
    NS_IMETHOD IsPending(bool* pending) override {
        *pending = !listener;
        return NS_OK;
    }
    NS_IMETHOD GetStatus(nsresult* status) override {
        *status = status_;
        return NS_OK;
    }
    NS_IMETHOD Cancel(nsresult status) override {
        events.push_back("Cancel " + hexStatus(status));
        status_ = status;
        return NS_OK;
    }
    NS_IMETHOD Suspend() override { return NS_OK; }
    NS_IMETHOD Resume() override { return NS_OK; }
    NS_IMETHOD GetLoadGroup(nsILoadGroup** group) override {
        *group = nullptr;
        return NS_OK;
    }
    NS_IMETHOD SetLoadGroup(nsILoadGroup*) override { return NS_OK; }
    NS_IMETHOD GetLoadFlags(nsLoadFlags* flags) override {
        *flags = loadFlags_;
        return NS_OK;
    }
    NS_IMETHOD SetLoadFlags(nsLoadFlags flags) override {
        loadFlags_ = flags;
        return NS_OK;
    }
    // nsIChannel
    NS_IMETHOD GetOriginalURI(nsIURI** out) override { return GetURI(out); }
    NS_IMETHOD SetOriginalURI(nsIURI*) override { return NS_OK; }
    NS_IMETHOD GetURI(nsIURI** out) override {
        if (failGetURI) {
            return NS_ERROR_FAILURE;
        }
        nsCOMPtr<nsIURI> copy = uri;
        *out = copy.forget();
        return NS_OK;
    }
    NS_IMETHOD GetOwner(nsISupports** owner) override {
        *owner = nullptr;
        return NS_OK;
    }
    NS_IMETHOD SetOwner(nsISupports*) override { return NS_OK; }
    NS_IMETHOD GetNotificationCallbacks(nsIInterfaceRequestor** callbacks) override {
        *callbacks = nullptr;
        return NS_OK;
    }
    NS_IMETHOD SetNotificationCallbacks(nsIInterfaceRequestor*) override { return NS_OK; }
    NS_IMETHOD GetSecurityInfo(nsISupports** info) override {
        *info = nullptr;
        return NS_OK;
    }
    NS_IMETHOD GetContentType(nsACString& type) override {
        return NS_CStringSetData(type, "text/html", NS_CSTRING_LENGTH_TO_NUL);
    }
    NS_IMETHOD SetContentType(const nsACString&) override { return NS_OK; }
    NS_IMETHOD GetContentCharset(nsACString& charset) override {
        return NS_CStringSetData(charset, "", 0);
    }
    NS_IMETHOD SetContentCharset(const nsACString&) override { return NS_OK; }
    NS_IMETHOD GetContentLength(int32_t* length) override {
        *length = static_cast<int32_t>(response.size());
        return NS_OK;
    }
    NS_IMETHOD SetContentLength(int32_t) override { return NS_OK; }
    NS_IMETHOD Open(nsIInputStream** stream) override {
        events.push_back("Open");
        nsCOMPtr<nsIInputStream> body = static_cast<nsIInputStream*>(new FakeStream(response));
        *stream = body.forget();
        return NS_OK;
    }
    NS_IMETHOD AsyncOpen(nsIStreamListener* target, nsISupports* ctx) override {
        events.push_back(target != nullptr ? "AsyncOpen" : "AsyncOpen null");
        listener = target;
        context = ctx;
        return NS_OK;
    }
    // nsIHttpChannel
    NS_IMETHOD GetRequestMethod(nsACString& out) override {
        if (!method) {
            return NS_ERROR_FAILURE;
        }
        return NS_CStringSetData(out, method->data(), static_cast<uint32_t>(method->size()));
    }
    NS_IMETHOD SetRequestMethod(const nsACString& value) override {
        method = std::string(nsCString::view(value));
        return NS_OK;
    }
    NS_IMETHOD GetReferrer(nsIURI** referrer) override {
        *referrer = nullptr;
        return NS_OK;
    }
    NS_IMETHOD SetReferrer(nsIURI*) override { return NS_OK; }
    NS_IMETHOD GetRequestHeader(const nsACString& header, nsACString& value) override {
        for (const auto& [name, text] : headers) {
            if (name == nsCString::view(header)) {
                return NS_CStringSetData(value, text.data(), static_cast<uint32_t>(text.size()));
            }
        }
        return NS_ERROR_NOT_AVAILABLE;
    }
    NS_IMETHOD SetRequestHeader(const nsACString& header, const nsACString& value, bool) override {
        events.push_back("SetRequestHeader");
        headers.emplace_back(nsCString::view(header), nsCString::view(value));
        return NS_OK;
    }
    NS_IMETHOD VisitRequestHeaders(nsIHttpHeaderVisitor* visitor) override {
        if (failVisit) {
            return NS_ERROR_FAILURE;
        }
        for (const auto& [name, text] : headers) {
            const nsCString n(name);
            const nsCString v(text);
            const nsresult rv = visitor->VisitHeader(n, v);
            if (NS_FAILED(rv)) {
                return rv;
            }
        }
        return NS_OK;
    }
    NS_IMETHOD GetAllowPipelining(bool* allow) override {
        *allow = false;
        return NS_OK;
    }
    NS_IMETHOD SetAllowPipelining(bool) override { return NS_OK; }
    NS_IMETHOD GetRedirectionLimit(uint32_t* limit) override {
        *limit = 20;
        return NS_OK;
    }
    NS_IMETHOD SetRedirectionLimit(uint32_t) override { return NS_OK; }
    NS_IMETHOD GetResponseStatus(uint32_t* status) override {
        *status = 200;
        return NS_OK;
    }
    NS_IMETHOD GetResponseStatusText(nsACString& text) override {
        return NS_CStringSetData(text, "OK", 2);
    }
    NS_IMETHOD GetRequestSucceeded(bool* succeeded) override {
        *succeeded = true;
        return NS_OK;
    }
    NS_IMETHOD GetResponseHeader(const nsACString&, nsACString&) override {
        return NS_ERROR_NOT_AVAILABLE;
    }
    NS_IMETHOD SetResponseHeader(const nsACString&, const nsACString&, bool) override {
        return NS_OK;
    }
    NS_IMETHOD VisitResponseHeaders(nsIHttpHeaderVisitor*) override { return NS_OK; }
    NS_IMETHOD IsNoStoreResponse(bool* noStore) override {
        *noStore = false;
        return NS_OK;
    }
    NS_IMETHOD IsNoCacheResponse(bool* noCache) override {
        *noCache = false;
        return NS_OK;
    }
    // nsIUploadChannel
    NS_IMETHOD SetUploadStream(nsIInputStream* stream, const nsACString&, int32_t) override {
        upload = stream;
        return NS_OK;
    }
    NS_IMETHOD GetUploadStream(nsIInputStream** stream) override {
        if (failGetUpload) {
            return NS_ERROR_FAILURE;
        }
        nsCOMPtr<nsIInputStream> copy = upload;
        *stream = copy.forget();
        return NS_OK;
    }

  private:
    ~FakeChannel() = default;

    nsresult status_ = NS_OK;
    nsLoadFlags loadFlags_ = 0;
};

// ---------------------------------------------------------------------------
class FakeProxyInfo final : public nsIProxyInfo {
  public:
    NS_DECL_ISUPPORTS
    FakeProxyInfo() = default;
    NS_IMETHOD GetHost(nsACString& host) override {
        return NS_CStringSetData(host, "proxy", NS_CSTRING_LENGTH_TO_NUL);
    }
    NS_IMETHOD GetPort(int32_t* port) override {
        *port = 3128;
        return NS_OK;
    }
    NS_IMETHOD GetType(nsACString& type) override {
        return NS_CStringSetData(type, "http", NS_CSTRING_LENGTH_TO_NUL);
    }

  private:
    ~FakeProxyInfo() = default;
};

// A browser protocol handler: its channels are FakeChannels for the URI.
class FakeProtocolHandler final : public nsIHttpProtocolHandler {
  public:
    NS_DECL_ISUPPORTS

    explicit FakeProtocolHandler(std::string scheme) : scheme(std::move(scheme)) {}

    bool answersProtocolHandler = true;
    bool answersProxiedHandler = true;
    nsresult channelResult = NS_OK;  // a failure: no channel is made
    bool channelsAnswerUpload = true;
    nsCOMPtr<FakeChannel> lastChannel;
    std::vector<std::string> events;  // "NewChannel", "NewProxiedChannel"
    std::string scheme;

    NS_IMETHOD GetScheme(nsACString& out) override {
        return NS_CStringSetData(out, scheme.data(), static_cast<uint32_t>(scheme.size()));
    }
    NS_IMETHOD GetDefaultPort(int32_t* port) override {
        *port = scheme == "https" ? 443 : 80;
        return NS_OK;
    }
    NS_IMETHOD GetProtocolFlags(uint32_t* flags) override {
        *flags = 0x11;
        return NS_OK;
    }
    NS_IMETHOD NewURI(const nsACString& spec, const char*, nsIURI*, nsIURI** result) override {
        nsCOMPtr<FakeURI> uri = makeURI(std::string(nsCString::view(spec)));
        nsIURI* out = uri.forget();
        *result = out;
        return NS_OK;
    }
    NS_IMETHOD NewChannel(nsIURI* uri, nsIChannel** result) override {
        events.push_back("NewChannel");
        return makeChannel(uri, result);
    }
    NS_IMETHOD AllowPort(int32_t port, const char*, bool* allowed) override {
        *allowed = port != 25;
        return NS_OK;
    }
    NS_IMETHOD NewProxiedChannel(nsIURI* uri, nsIProxyInfo*, nsIChannel** result) override {
        events.push_back("NewProxiedChannel");
        return makeChannel(uri, result);
    }
    NS_IMETHOD GetUserAgent(nsACString& v) override { return text(v, "FakeAgent/1.0"); }
    NS_IMETHOD GetAppName(nsACString& v) override { return text(v, "Fake"); }
    NS_IMETHOD GetAppVersion(nsACString& v) override { return text(v, "1.0"); }
    NS_IMETHOD GetProduct(nsACString& v) override { return text(v, "FakeProduct"); }
    NS_IMETHOD GetProductSub(nsACString& v) override { return text(v, "2026"); }
    NS_IMETHOD GetPlatform(nsACString& v) override { return text(v, "Windows"); }
    NS_IMETHOD GetOscpu(nsACString& v) override { return text(v, "x86"); }
    NS_IMETHOD GetMisc(nsACString& v) override { return text(v, "rv:1"); }

  private:
    ~FakeProtocolHandler() = default;

    static nsresult text(nsACString& out, const char* value) {
        return NS_CStringSetData(out, value, NS_CSTRING_LENGTH_TO_NUL);
    }
    nsresult makeChannel(nsIURI* uri, nsIChannel** result) {
        *result = nullptr;
        if (NS_FAILED(channelResult)) {
            return channelResult;
        }
        lastChannel = new FakeChannel(uri);
        lastChannel->answersUploadChannel = channelsAnswerUpload;
        nsCOMPtr<nsIHttpChannel> channel = lastChannel.get();
        *result = channel.forget();
        return NS_OK;
    }
};

// ---------------------------------------------------------------------------
// A service manager that knows a few services by contract ID.
class FakeServiceManager final : public nsIServiceManager {
  public:
    NS_DECL_ISUPPORTS
    FakeServiceManager() = default;

    std::map<std::string, nsCOMPtr<nsISupports>> services;

    NS_IMETHOD GetService(const nsCID&, const nsIID&, void** result) override {
        *result = nullptr;
        return NS_ERROR_FACTORY_NOT_REGISTERED;
    }
    NS_IMETHOD GetServiceByContractID(const char* contractID, const nsIID& iid,
                                      void** result) override {
        *result = nullptr;
        const auto found = services.find(contractID);
        if (found == services.end()) {
            return NS_ERROR_FACTORY_NOT_REGISTERED;
        }
        return found->second->QueryInterface(iid, result);
    }
    NS_IMETHOD IsServiceInstantiated(const nsCID&, const nsIID&, bool* result) override {
        *result = false;
        return NS_OK;
    }
    NS_IMETHOD IsServiceInstantiatedByContractID(const char* contractID, const nsIID&,
                                                 bool* result) override {
        *result = services.count(contractID) != 0;
        return NS_OK;
    }

  private:
    ~FakeServiceManager() = default;
};

// A component manager with a registrar face that records registrations and
// can refuse one contract ID.
class FakeComponentManager final : public nsIComponentManager, public nsIComponentRegistrar {
  public:
    NS_DECL_ISUPPORTS
    FakeComponentManager() = default;

    struct Registration {
        nsCID cid;
        std::string className;
        std::string contractID;
        nsCOMPtr<nsIFactory> factory;
    };
    std::vector<Registration> registrations;
    std::string refusedContractID;  // RegisterFactory for it fails
    bool answersRegistrar = true;

    NS_IMETHOD GetClassObject(const nsCID&, const nsIID&, void** result) override {
        *result = nullptr;
        return NS_ERROR_FACTORY_NOT_REGISTERED;
    }
    NS_IMETHOD GetClassObjectByContractID(const char*, const nsIID&, void** result) override {
        *result = nullptr;
        return NS_ERROR_FACTORY_NOT_REGISTERED;
    }
    NS_IMETHOD CreateInstance(const nsCID&, nsISupports*, const nsIID&, void** result) override {
        *result = nullptr;
        return NS_ERROR_FACTORY_NOT_REGISTERED;
    }
    NS_IMETHOD CreateInstanceByContractID(const char*, nsISupports*, const nsIID&,
                                          void** result) override {
        *result = nullptr;
        return NS_ERROR_FACTORY_NOT_REGISTERED;
    }
    NS_IMETHOD RegisterFactory(const nsCID& cid, const char* className, const char* contractID,
                               nsIFactory* factory) override {
        if (refusedContractID == contractID) {
            return NS_ERROR_FACTORY_EXISTS;
        }
        registrations.push_back(Registration{cid, className, contractID, factory});
        return NS_OK;
    }
    NS_IMETHOD UnregisterFactory(const nsCID&, nsIFactory*) override {
        return NS_ERROR_NOT_IMPLEMENTED;
    }
    NS_IMETHOD IsCIDRegistered(const nsCID&, bool* result) override {
        *result = false;
        return NS_OK;
    }
    NS_IMETHOD IsContractIDRegistered(const char*, bool* result) override {
        *result = false;
        return NS_OK;
    }
    NS_IMETHOD ContractIDToCID(const char*, nsCID*) override { return NS_ERROR_NOT_IMPLEMENTED; }

  private:
    ~FakeComponentManager() = default;
};

}  // namespace quarl_test
