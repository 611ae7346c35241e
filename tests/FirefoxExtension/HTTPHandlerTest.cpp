// The protocol-handler wrappers and their factory, around fake browser
// handlers: which channels are wrapped, what comes back when a channel cannot
// be wrapped or the browser's handler fails, pass-through, the factory's one
// handler, and what a wrapper holds for its life.

#include "FirefoxExtension/src/HTTPHandler.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FirefoxExtension/src/CStatus.h"
#include "FirefoxExtension/src/HTTPChannel.h"
#include "FirefoxExtension/src/HTTPHandlerFactory.h"
#include "FirefoxExtension/src/HTTPSHandler.h"
#include "tests/FirefoxExtension/ComponentTestSupport.h"
#include "tests/FirefoxExtension/FakeBrowser.h"

namespace {

using quarl_test::FakeChannel;
using quarl_test::FakeProtocolHandler;
using quarl_test::FakeProxyInfo;
using quarl_test::LogLine;
using quarl_test::makeURI;
using quarl_test::messageLine;
using quarl_test::statusLine;
using quarl_test::warningLine;
using Events = std::vector<std::string>;

class HTTPHandlerTest : public quarl_test::ComponentTest {
  protected:
    nsCOMPtr<FakeProtocolHandler> browser(const std::string& scheme) {
        return nsCOMPtr<FakeProtocolHandler>(new FakeProtocolHandler(scheme));
    }
    nsCOMPtr<HTTPHandlerBase> wrapperFor(bool httpWrapper, FakeProtocolHandler* handler) {
        if (httpWrapper) {
            return nsCOMPtr<HTTPHandlerBase>(new HTTPHandler(handler, services_));
        }
        return nsCOMPtr<HTTPHandlerBase>(new HTTPSHandler(handler, services_));
    }
    // True when `channel` is a wrapper around `browserChannel`.
    static bool isWrapperOf(nsIChannel* channel, FakeChannel* browserChannel) {
        nsCOMPtr<nsIHttpChannel> http = do_QueryInterface(channel);
        return channel != static_cast<nsIHttpChannel*>(browserChannel) && http.get() == channel &&
               static_cast<HTTPChannel*>(http.get())->browserChannelForTesting() ==
                   static_cast<nsIChannel*>(browserChannel);
    }
};

TEST_F(HTTPHandlerTest, TheHttpWrapperWrapsOnlyHttpsURIsAndTheHttpsWrapperWrapsEvery) {
    struct Case {
        bool httpWrapper;
        const char* url;
        bool proxied;
        bool wrapped;
    };
    const Case cases[] = {
        {true, "http://a.test/", false, false},  {true, "https://a.test/", false, true},
        {true, "http://a.test/", true, false},   {true, "https://a.test/", true, true},
        {false, "https://a.test/", false, true}, {false, "http://a.test/", false, true},
        {false, "https://a.test/", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.httpWrapper ? "http wrapper, " : "https wrapper, ") + c.url +
                     (c.proxied ? ", proxied" : ""));
        clearLog();
        nsCOMPtr<FakeProtocolHandler> fake = browser(c.httpWrapper ? "http" : "https");
        nsCOMPtr<HTTPHandlerBase> wrapper = wrapperFor(c.httpWrapper, fake);
        nsCOMPtr<quarl_test::FakeURI> uri = makeURI(c.url);
        nsCOMPtr<nsIChannel> channel;
        if (c.proxied) {
            nsCOMPtr<FakeProxyInfo> proxy = new FakeProxyInfo();
            EXPECT_EQ(wrapper->NewProxiedChannel(uri, proxy, getter_AddRefs(channel)), NS_OK);
        } else {
            EXPECT_EQ(wrapper->NewChannel(uri, getter_AddRefs(channel)), NS_OK);
        }
        ASSERT_TRUE(channel);
        EXPECT_EQ(fake->events, Events{c.proxied ? "NewProxiedChannel" : "NewChannel"});
        if (c.wrapped) {
            EXPECT_TRUE(isWrapperOf(channel, fake->lastChannel));
        } else {
            EXPECT_EQ(channel.get(), static_cast<nsIChannel*>(fake->lastChannel.get()));
        }
        const LogLine httpsOnHttp = messageLine(0, L"HTTPS found on HTTP");
        EXPECT_EQ(logged(httpsOnHttp), c.httpWrapper && c.wrapped ? 1u : 0u);
    }
}

TEST_F(HTTPHandlerTest, AChannelThatCannotBeWrappedComesBackUnwrapped) {
    for (bool httpWrapper : {true, false}) {
        SCOPED_TRACE(httpWrapper ? "http wrapper" : "https wrapper");
        clearLog();
        nsCOMPtr<FakeProtocolHandler> fake = browser("https");
        fake->channelsAnswerUpload = false;
        nsCOMPtr<HTTPHandlerBase> wrapper = wrapperFor(httpWrapper, fake);
        nsCOMPtr<nsIChannel> channel;
        EXPECT_EQ(wrapper->NewChannel(makeURI("https://a.test/").get(), getter_AddRefs(channel)),
                  NS_OK);
        EXPECT_EQ(channel.get(), static_cast<nsIChannel*>(fake->lastChannel.get()));
        EXPECT_EQ(logged(statusLine(CSTATUS_CHANNEL_INIT_FAILED)), 1u);
        EXPECT_EQ(logged(warningLine(L"Failed to initialize HTTP channel")), 1u);
        // The discarded wrapper let go of the browser channel: only the
        // fake's own reference and ours remain.
        EXPECT_EQ(fake->lastChannel->refCountForTesting(), 2u);
    }
}

TEST_F(HTTPHandlerTest, NullArgumentsAndMissingBrowserInterfacesAreRefusedBeforeTheBrowserIsAsked) {
    nsCOMPtr<FakeProtocolHandler> fake = browser("https");
    nsCOMPtr<HTTPHandlerBase> wrapper = wrapperFor(false, fake);
    nsCOMPtr<quarl_test::FakeURI> uri = makeURI("https://a.test/");
    nsCOMPtr<FakeProxyInfo> proxy = new FakeProxyInfo();
    nsIChannel* channel = nullptr;
    EXPECT_EQ(wrapper->NewChannel(nullptr, &channel), NS_ERROR_NULL_POINTER);
    EXPECT_EQ(wrapper->NewChannel(uri, nullptr), NS_ERROR_NULL_POINTER);
    EXPECT_EQ(wrapper->NewProxiedChannel(nullptr, proxy, &channel), NS_ERROR_NULL_POINTER);
    EXPECT_EQ(wrapper->NewProxiedChannel(uri, nullptr, &channel), NS_ERROR_NULL_POINTER);
    EXPECT_EQ(wrapper->NewProxiedChannel(uri, proxy, nullptr), NS_ERROR_NULL_POINTER);
    EXPECT_EQ(fake->events, Events{});

    // A browser handler without its protocol-handler faces still gets a
    // wrapper; the calls that need them are not implemented.
    nsCOMPtr<FakeProtocolHandler> bare = browser("https");
    bare->answersProtocolHandler = false;
    bare->answersProxiedHandler = false;
    nsCOMPtr<HTTPHandlerBase> partial = wrapperFor(true, bare);
    EXPECT_EQ(logged(warningLine(L"Failed to get Proxied Protocol Handler")), 1u);
    EXPECT_EQ(logged(warningLine(L"Failed to get Protocol Handler")), 1u);
    EXPECT_EQ(partial->NewChannel(uri, &channel), NS_ERROR_NOT_IMPLEMENTED);
    EXPECT_EQ(partial->NewProxiedChannel(uri, proxy, &channel), NS_ERROR_NOT_IMPLEMENTED);
    // The null checks of NewProxiedChannel come first.
    EXPECT_EQ(partial->NewProxiedChannel(uri, nullptr, &channel), NS_ERROR_NULL_POINTER);
    int32_t port = 0;
    EXPECT_EQ(partial->GetDefaultPort(&port), NS_ERROR_NOT_IMPLEMENTED);
    nsCString agent;
    EXPECT_EQ(partial->GetUserAgent(agent), NS_OK);  // the HTTP handler is still there
    EXPECT_EQ(agent.str(), "FakeAgent/1.0");
    EXPECT_EQ(bare->events, Events{});
}

TEST_F(HTTPHandlerTest, AFailureOfTheBrowsersHandlerIsPassedBackAfterLogging) {
    nsCOMPtr<FakeProtocolHandler> fake = browser("https");
    fake->channelResult = NS_ERROR_MALFORMED_URI;
    nsCOMPtr<HTTPHandlerBase> wrapper = wrapperFor(false, fake);
    clearLog();
    nsIChannel* channel = reinterpret_cast<nsIChannel*>(1);
    EXPECT_EQ(wrapper->NewChannel(makeURI("https://a.test/").get(), &channel),
              NS_ERROR_MALFORMED_URI);
    EXPECT_EQ(channel, nullptr);
    EXPECT_EQ(log(), (std::vector<LogLine>{messageLine(6, L"Failed to get FireFox Default Channel"),
                                           statusLine(NS_ERROR_MALFORMED_URI)}));
}

TEST_F(HTTPHandlerTest, PassesTheOtherCallsToTheBrowsersHandler) {
    nsCOMPtr<FakeProtocolHandler> fake = browser("https");
    nsCOMPtr<HTTPHandlerBase> wrapper = wrapperFor(false, fake);
    clearLog();
    nsCString scheme;
    EXPECT_EQ(wrapper->GetScheme(scheme), NS_OK);
    EXPECT_EQ(scheme.str(), "https");
    int32_t port = 0;
    EXPECT_EQ(wrapper->GetDefaultPort(&port), NS_OK);
    EXPECT_EQ(port, 443);
    bool allowed = true;
    EXPECT_EQ(wrapper->AllowPort(25, "https", &allowed), NS_OK);
    EXPECT_FALSE(allowed);
    nsCOMPtr<nsIURI> uri;
    EXPECT_EQ(wrapper->NewURI(nsCString("https://b.test/x"), nullptr, nullptr, getter_AddRefs(uri)),
              NS_OK);
    nsCString path;
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->GetPath(path), NS_OK);
    EXPECT_EQ(path.str(), "/x");
    nsCString value;
    EXPECT_EQ(wrapper->GetOscpu(value), NS_OK);
    EXPECT_EQ(value.str(), "x86");
    EXPECT_TRUE(log().empty());

    // QueryInterface: the handler's faces, nothing else.
    for (const nsIID& iid : {NS_GET_IID(nsIHttpProtocolHandler), NS_GET_IID(nsIProtocolHandler),
                             NS_GET_IID(nsIProxiedProtocolHandler), NS_GET_IID(nsISupports)}) {
        nsCOMPtr<nsISupports> face;
        EXPECT_EQ(wrapper->QueryInterface(iid, getter_AddRefs(face)), NS_OK);
        EXPECT_EQ(face.get(), static_cast<nsISupports*>(wrapper.get()));
    }
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(wrapper->QueryInterface(NS_GET_IID(nsIChannel), &other), NS_ERROR_NO_INTERFACE);
    EXPECT_EQ(other, nullptr);
}

TEST_F(HTTPHandlerTest, TheFactoryHandsOutItsOneHandlerAndKeepsItAlive) {
    nsCOMPtr<FakeProtocolHandler> fake = browser("https");
    HTTPHandlerBase* handler = new HTTPSHandler(fake, services_);
    nsCOMPtr<HTTPHandlerFactory> factory = new HTTPHandlerFactory(handler, services_);
    EXPECT_EQ(handler->refCountForTesting(), 1u);  // the factory's own reference

    nsCOMPtr<nsIProtocolHandler> first;
    nsCOMPtr<nsIProtocolHandler> second;
    EXPECT_EQ(
        factory->CreateInstance(nullptr, NS_GET_IID(nsIProtocolHandler), getter_AddRefs(first)),
        NS_OK);
    // The outer object is ignored.
    EXPECT_EQ(
        factory->CreateInstance(fake.get(), NS_GET_IID(nsIProtocolHandler), getter_AddRefs(second)),
        NS_OK);
    EXPECT_EQ(first.get(), static_cast<nsIProtocolHandler*>(handler));
    EXPECT_EQ(second.get(), first.get());

    // After the browser dropped every reference it was given, a late
    // CreateInstance still gets the live handler.
    first = nullptr;
    second = nullptr;
    nsCOMPtr<nsIHttpProtocolHandler> late;
    EXPECT_EQ(
        factory->CreateInstance(nullptr, NS_GET_IID(nsIHttpProtocolHandler), getter_AddRefs(late)),
        NS_OK);
    nsCString scheme;
    EXPECT_EQ(late->GetScheme(scheme), NS_OK);
    EXPECT_EQ(scheme.str(), "https");

    clearLog();
    void* result = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, NS_GET_IID(nsIChannel), &result),
              NS_ERROR_NO_INTERFACE);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(log(), std::vector<LogLine>{statusLine(NS_ERROR_NO_INTERFACE)});
    EXPECT_EQ(factory->CreateInstance(nullptr, NS_GET_IID(nsIProtocolHandler), nullptr),
              NS_ERROR_NULL_POINTER);
    EXPECT_EQ(factory->LockFactory(true), NS_ERROR_NOT_IMPLEMENTED);
}

TEST_F(HTTPHandlerTest, AHandlerHoldsALogAttachmentAndUnloadsTheNetworkLibrariesWhenItGoes) {
    EXPECT_EQ(loader_->loadNetworkLibraries(quarl_test::testInstallDirectory()), 0u);
    ASSERT_TRUE(quarl_test::moduleLoaded(quarl_test::kDetourLibrary));
    const int attached = router_.attachCountForTesting();
    nsCOMPtr<FakeProtocolHandler> fake = browser("http");
    {
        nsCOMPtr<HTTPHandlerBase> wrapper = wrapperFor(true, fake);
        EXPECT_EQ(router_.attachCountForTesting(), attached + 1);
        EXPECT_EQ(fake->refCountForTesting(), 4u);  // ours, and the wrapper's three fields
        clearLog();
    }
    EXPECT_EQ(router_.attachCountForTesting(), attached);
    EXPECT_FALSE(quarl_test::moduleLoaded(quarl_test::kDetourLibrary));
    EXPECT_EQ(fake->refCountForTesting(), 1u);
    EXPECT_EQ(log(), (std::vector<LogLine>{messageLine(0, L"HTTPHandler dtor called"),
                                           messageLine(0, L"HTTPHandlerBase dtor called")}));
}

}  // namespace
