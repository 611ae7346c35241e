// Start-up of the component against a fake service manager, component
// manager and registrar, with the test connection made to the test agent;
// and the module descriptor, both as compiled in and as dlpfirefox.dll
// exports it.

#include "FirefoxExtension/src/FirefoxModule.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FirefoxExtension/src/CStatus.h"
#include "FirefoxExtension/src/HTTPChannel.h"
#include "ipc/IPCDisconnectMarshallable.h"
#include "tests/FirefoxExtension/ComponentTestSupport.h"
#include "tests/FirefoxExtension/FakeBrowser.h"
#include "xpcom/nsIProtocolHandler.h"

namespace {

using quarl_test::FakeComponentManager;
using quarl_test::FakeProtocolHandler;
using quarl_test::FakeServiceManager;
using quarl_test::kDeadlineMs;
using quarl_test::LogLine;
using quarl_test::makeURI;
using quarl_test::messageLine;
using quarl_test::statusLine;
using quarl_test::TestAgent;

const char* const kHttpsContract = NS_PROTOCOL_HANDLER_CONTRACTID_PREFIX "https";
const char* const kHttpContract = NS_PROTOCOL_HANDLER_CONTRACTID_PREFIX "http";

class FirefoxModuleTest : public quarl_test::ComponentTest {
  public:
    void SetUp() override {
        ComponentTest::SetUp();
        makeFakes();
    }
    // A browser with both handlers, and managers that have registered nothing.
    void makeFakes() {
        serviceManager_ = new FakeServiceManager();
        componentManager_ = new FakeComponentManager();
        https_ = new FakeProtocolHandler("https");
        http_ = new FakeProtocolHandler("http");
        serviceManager_->services[kHttpsContract] = static_cast<nsIHttpProtocolHandler*>(https_);
        serviceManager_->services[kHttpContract] = static_cast<nsIHttpProtocolHandler*>(http_);
        services_.getServiceManager = [this](nsIServiceManager** result) {
            nsCOMPtr<nsIServiceManager> manager = serviceManager_.get();
            *result = manager.forget();
            return NS_OK;
        };
        services_.getComponentManager = [this](nsIComponentManager** result) {
            nsCOMPtr<nsIComponentManager> manager = componentManager_.get();
            *result = manager.forget();
            return NS_OK;
        };
    }
    void TearDown() override {
        componentManager_ = nullptr;  // the registrations, and with them the wrappers
        serviceManager_ = nullptr;
        ComponentTest::TearDown();
    }

    nsresult construct(nsISupports* outer, const nsIID& iid, nsISupports** result) {
        return constructFirefoxExtension(services_, outer, iid, reinterpret_cast<void**>(result));
    }
    std::vector<std::string> registeredContracts() const {
        std::vector<std::string> contracts;
        for (const auto& r : componentManager_->registrations) {
            contracts.push_back(r.contractID);
        }
        return contracts;
    }
    // Disconnect messages that the agent received from its clients.
    size_t disconnectsSeen() const {
        size_t n = 0;
        for (const auto& r : agent_->peer().received()) {
            n += r.message->typeCode() == IPCDisconnectMarshallable::kTypeCode ? 1 : 0;
        }
        return n;
    }

    nsCOMPtr<FakeServiceManager> serviceManager_;
    nsCOMPtr<FakeComponentManager> componentManager_;
    nsCOMPtr<FakeProtocolHandler> https_;
    nsCOMPtr<FakeProtocolHandler> http_;
};

TEST_F(FirefoxModuleTest, StartUpInstallsBothWrappersAndDropsItsTestConnection) {
    TestAgent& agent = startAgent(script());
    const int attached = router_.attachCountForTesting();
    nsCOMPtr<nsISupports> component;
    ASSERT_EQ(construct(nullptr, NS_GET_IID(nsISupports), getter_AddRefs(component)), NS_OK);
    ASSERT_TRUE(component);
    // The component's attachment and one per handler wrapper.
    EXPECT_EQ(router_.attachCountForTesting(), attached + 3);

    const auto& r = componentManager_->registrations;
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].cid, kHttpsHandlerFactoryCID);
    EXPECT_EQ(r[0].className, "HttpsHandler");
    EXPECT_EQ(r[0].contractID, kHttpsContract);
    EXPECT_EQ(r[1].cid, kHttpHandlerFactoryCID);
    EXPECT_EQ(r[1].className, "HttpHandler");
    EXPECT_EQ(r[1].contractID, kHttpContract);

    // What the browser now gets for https: a wrapper around its own handler,
    // whose channels are wrapped.
    nsCOMPtr<nsIProtocolHandler> handler;
    ASSERT_EQ(r[0].factory->CreateInstance(nullptr, NS_GET_IID(nsIProtocolHandler),
                                           getter_AddRefs(handler)),
              NS_OK);
    nsCOMPtr<nsIChannel> channel;
    ASSERT_EQ(handler->NewChannel(makeURI("https://a.test/").get(), getter_AddRefs(channel)),
              NS_OK);
    EXPECT_NE(channel.get(), static_cast<nsIChannel*>(https_->lastChannel.get()));
    EXPECT_EQ(https_->events, std::vector<std::string>{"NewChannel"});

    // The test connection: one client, configured, then disconnected; it is
    // not kept in the pool and loads nothing.
    ASSERT_TRUE(agent.peer().waitForClientGone(0, kDeadlineMs));
    EXPECT_EQ(testClientsMade_, 1);
    EXPECT_EQ(agent.peer().clientCount(), 1u);
    EXPECT_EQ(disconnectsSeen(), 1u);
    EXPECT_EQ(pool_->idleCountForTesting(), 0u);
    EXPECT_FALSE(quarl_test::moduleLoaded(quarl_test::kDetourLibrary));

    component = nullptr;  // the component's own attachment goes with it
    EXPECT_EQ(router_.attachCountForTesting(), attached + 2);
}

TEST_F(FirefoxModuleTest, TheTestClientIsDisconnectedBeforeItIsDestroyedOnEveryPath) {
    struct Case {
        const char* label;
        TestAgent::Configurations configurations;
    };
    const Case cases[] = {
        {"both configurations", TestAgent::Configurations::ClientThenBrowser},
        // connectWithConfiguration throws after the connection is up.
        {"no browser configuration", TestAgent::Configurations::ClientOnly},
        // connect itself fails once its wait ends, with the pipe open.
        {"no configuration at all", TestAgent::Configurations::None},
    };
    timeouts_.connectMs = 300;
    timeouts_.browserConfigurationMs = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TestAgent::Script s = script();
        s.configurations = c.configurations;
        TestAgent& agent = startAgent(s);
        componentManager_ = new FakeComponentManager();
        nsCOMPtr<nsISupports> component;
        ASSERT_EQ(construct(nullptr, NS_GET_IID(nsISupports), getter_AddRefs(component)), NS_OK);
        EXPECT_EQ(componentManager_->registrations.size(), 2u);
        ASSERT_TRUE(agent.peer().waitForClientGone(0, kDeadlineMs));
        if (c.configurations != TestAgent::Configurations::None) {
            EXPECT_EQ(disconnectsSeen(), 1u);
        }
    }
    // And with no agent at all, start-up completes.
    agent_.reset();
    componentManager_ = new FakeComponentManager();
    nsCOMPtr<nsISupports> component;
    EXPECT_EQ(construct(nullptr, NS_GET_IID(nsISupports), getter_AddRefs(component)), NS_OK);
    EXPECT_EQ(componentManager_->registrations.size(), 2u);
    EXPECT_EQ(testClientsMade_, 4);
}

TEST_F(FirefoxModuleTest, AggregationIsRefusedAndNothingIsCreated) {
    TestAgent& agent = startAgent(script());
    const int attached = router_.attachCountForTesting();
    nsCOMPtr<FakeServiceManager> outer = new FakeServiceManager();
    nsISupports* result = reinterpret_cast<nsISupports*>(1);
    EXPECT_EQ(
        construct(static_cast<nsIServiceManager*>(outer.get()), NS_GET_IID(nsISupports), &result),
        NS_ERROR_NO_AGGREGATION);
    EXPECT_EQ(result, nullptr);
    EXPECT_TRUE(componentManager_->registrations.empty());
    EXPECT_EQ(router_.attachCountForTesting(), attached);
    EXPECT_EQ(testClientsMade_, 0);
    EXPECT_EQ(agent.peer().clientCount(), 0u);
    EXPECT_EQ(constructFirefoxExtension(services_, nullptr, NS_GET_IID(nsISupports), nullptr),
              NS_ERROR_NULL_POINTER);
}

TEST_F(FirefoxModuleTest, ARefusedHttpsFactoryFailsStartUpAndLeavesHttpAlone) {
    componentManager_->refusedContractID = kHttpsContract;
    const int attached = router_.attachCountForTesting();
    nsISupports* result = reinterpret_cast<nsISupports*>(1);
    EXPECT_EQ(construct(nullptr, NS_GET_IID(nsISupports), &result), NS_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(result, nullptr);
    EXPECT_TRUE(componentManager_->registrations.empty());  // http was not registered
    EXPECT_EQ(logged(messageLine(6, L"Failed to Register HTTPS Factory")), 1u);
    EXPECT_EQ(logged(statusLine(CSTATUS_STARTUP_FAILED)), 1u);
    // The component and the wrappers made on the way are gone again, and no
    // test connection was tried.
    EXPECT_EQ(router_.attachCountForTesting(), attached);
    EXPECT_EQ(testClientsMade_, 0);
}

TEST_F(FirefoxModuleTest, ARefusedHttpFactoryKeepsTheHttpsOneRegistered) {
    componentManager_->refusedContractID = kHttpContract;
    nsISupports* result = nullptr;
    EXPECT_EQ(construct(nullptr, NS_GET_IID(nsISupports), &result), NS_ERROR_OUT_OF_MEMORY);
    EXPECT_EQ(registeredContracts(), std::vector<std::string>{kHttpsContract});
    EXPECT_EQ(logged(messageLine(6, L"Failed to Register HTTP Factory")), 1u);
    EXPECT_EQ(logged(statusLine(CSTATUS_STARTUP_FAILED)), 1u);
}

TEST_F(FirefoxModuleTest, MissingBrowserHandlersLeaveTheBrowserAloneAndTheComponentIsMade) {
    struct Case {
        const char* missing;
        const wchar_t* message;
    };
    const Case cases[] = {
        {kHttpsContract, L"Failed to get Original HTTPS Handler"},
        {kHttpContract, L"Failed to get Original HTTP Handler"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        clearLog();
        makeFakes();
        serviceManager_->services.erase(c.missing);
        const int attached = router_.attachCountForTesting();
        nsCOMPtr<nsISupports> component;
        EXPECT_EQ(construct(nullptr, NS_GET_IID(nsISupports), getter_AddRefs(component)), NS_OK);
        EXPECT_TRUE(component);
        EXPECT_TRUE(componentManager_->registrations.empty());
        EXPECT_EQ(logged(messageLine(6, c.message)), 1u);
        EXPECT_EQ(logged(statusLine(CSTATUS_STARTUP_FAILED)), 0u);
        EXPECT_EQ(router_.attachCountForTesting(), attached + 1);  // the component only
    }
    EXPECT_EQ(testClientsMade_, 0);
}

TEST_F(FirefoxModuleTest, EarlyStepsThatFailEndStartUp) {
    struct Case {
        const char* label;
        void (*arm)(FirefoxModuleTest& test);
        const wchar_t* message;
    };
    const Case cases[] = {
        {"service manager",
         [](FirefoxModuleTest& t) {
             t.services_.getServiceManager = [](nsIServiceManager** result) {
                 *result = nullptr;
                 return NS_ERROR_NOT_AVAILABLE;
             };
         },
         L"Failed to get Service Manager"},
        {"component manager",
         [](FirefoxModuleTest& t) {
             t.services_.getComponentManager = [](nsIComponentManager** result) {
                 *result = nullptr;
                 return NS_ERROR_NOT_AVAILABLE;
             };
         },
         L"Failed to get Component Manager"},
        {"registrar", [](FirefoxModuleTest& t) { t.componentManager_->answersRegistrar = false; },
         L"Failed to get Component Registrar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        clearLog();
        makeFakes();
        c.arm(*this);
        nsISupports* result = nullptr;
        EXPECT_EQ(construct(nullptr, NS_GET_IID(nsISupports), &result), NS_ERROR_OUT_OF_MEMORY);
        EXPECT_EQ(logged(messageLine(6, c.message)), 1u);
        EXPECT_EQ(logged(statusLine(CSTATUS_STARTUP_FAILED)), 1u);
        EXPECT_TRUE(componentManager_->registrations.empty());
    }
}

TEST_F(FirefoxModuleTest, TheComponentAnswersOnlyNsISupports) {
    startAgent(script());
    nsISupports* result = reinterpret_cast<nsISupports*>(1);
    EXPECT_EQ(construct(nullptr, NS_GET_IID(nsIChannel), &result), NS_ERROR_NO_INTERFACE);
    EXPECT_EQ(result, nullptr);
}

void expectDescriptor(const mozilla::Module& module) {
    EXPECT_EQ(module.mVersion, 1u);
    ASSERT_NE(module.mCIDs, nullptr);
    ASSERT_NE(module.mCIDs[0].cid, nullptr);
    EXPECT_EQ(*module.mCIDs[0].cid, kFirefoxExtensionCID);
    EXPECT_FALSE(module.mCIDs[0].service);
    EXPECT_EQ(module.mCIDs[0].getFactoryProc, nullptr);
    EXPECT_NE(module.mCIDs[0].constructorProc, nullptr);
    EXPECT_EQ(module.mCIDs[1].cid, nullptr);
    ASSERT_NE(module.mContractIDs, nullptr);
    EXPECT_STREQ(module.mContractIDs[0].contractid, kFirefoxExtensionContractID);
    EXPECT_EQ(*module.mContractIDs[0].cid, kFirefoxExtensionCID);
    EXPECT_EQ(module.mContractIDs[1].contractid, nullptr);
    ASSERT_NE(module.mCategoryEntries, nullptr);
    EXPECT_STREQ(module.mCategoryEntries[0].category, "profile-after-change");
    EXPECT_STREQ(module.mCategoryEntries[0].entry, "DLPFirefoxExtension");
    EXPECT_STREQ(module.mCategoryEntries[0].value, kFirefoxExtensionContractID);
    EXPECT_EQ(module.mCategoryEntries[1].category, nullptr);
    EXPECT_EQ(module.getFactoryProc, nullptr);
    EXPECT_EQ(module.loadProc, nullptr);
    EXPECT_NE(module.unloadProc, nullptr);
}

TEST(FirefoxModuleDescriptorTest, DeclaresOneComponentCreatedAtProfileAfterChange) {
    expectDescriptor(kFirefoxModule);
    EXPECT_EQ(kFirefoxModule.mCIDs[0].constructorProc, &FirefoxExtensionConstructor);
    EXPECT_EQ(kFirefoxModule.unloadProc, &unloadFirefoxModule);
    // Four identifiers of the component's own, all distinct.
    EXPECT_NE(kFirefoxExtensionCID, kHttpsHandlerFactoryCID);
    EXPECT_NE(kFirefoxExtensionCID, kHttpHandlerFactoryCID);
    EXPECT_NE(kHttpsHandlerFactoryCID, kHttpHandlerFactoryCID);
    EXPECT_EQ(std::string(kFirefoxExtensionContractID).rfind("@mozilla.org/", 0),
              std::string::npos);
}

TEST(FirefoxModuleDescriptorTest, TheComponentDllExportsTheDescriptor) {
    const std::wstring path = quarl_test::programDirectory() + L"\\dlpfirefox.dll";
    const HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr) << "error " << GetLastError();
    const auto* symbol = reinterpret_cast<const mozilla::Module* const*>(
        GetProcAddress(module, NS_MODULE_SYMBOL_NAME));
    ASSERT_NE(symbol, nullptr);
    ASSERT_NE(*symbol, nullptr);
    expectDescriptor(**symbol);
    FreeLibrary(module);
}

}  // namespace
