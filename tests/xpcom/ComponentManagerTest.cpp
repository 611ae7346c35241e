// The runtime's registrar, service manager, component manager, category
// manager and module registration, through the library's exported entry
// points.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/xpcom/XPCOMTestObjects.h"
#include "xpcom/mozilla/Module.h"
#include "xpcom/nsCString.h"
#include "xpcom/nsICategoryManager.h"
#include "xpcom/nsIComponentManager.h"
#include "xpcom/nsIComponentRegistrar.h"
#include "xpcom/nsIServiceManager.h"
#include "xpcom/nsXPCOM.h"

namespace {

constexpr nsCID kFirstCID = {
    0xbc62f749, 0xd14c, 0x4458, {0x8f, 0x75, 0x7a, 0xda, 0x77, 0x3a, 0x1e, 0xbe}};
constexpr nsCID kSecondCID = {
    0x52828be1, 0xd79d, 0x45cd, {0x98, 0x03, 0x15, 0xe9, 0x1d, 0xd8, 0xa1, 0x87}};
constexpr nsCID kThirdCID = {
    0x52828be1, 0xd79d, 0x45cd, {0x98, 0x03, 0x15, 0xe9, 0x1d, 0xd8, 0xa1, 0x88}};
constexpr char kContract[] = "@test/thing;1";

int tagOf(nsISupports* object) {
    nsCOMPtr<testIBase> base = do_QueryInterface(object);
    int tag = -1;
    if (base) {
        base->GetTag(&tag);
    }
    return tag;
}

class ComponentManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(NS_GetServiceManager(getter_AddRefs(services_)), NS_OK);
        ASSERT_EQ(NS_GetComponentManager(getter_AddRefs(components_)), NS_OK);
        registrar_ = do_QueryInterface(components_);
        categories_ = do_QueryInterface(components_);
        ASSERT_TRUE(registrar_);
        ASSERT_TRUE(categories_);
    }
    void TearDown() override { EXPECT_EQ(NS_ShutdownXPCOM(), NS_OK); }

    nsCOMPtr<TestFactory> makeFactory(int firstTag) {
        return nsCOMPtr<TestFactory>(new TestFactory(&log_, firstTag));
    }
    nsCOMPtr<testIBase> serviceByContract(const char* contract, nsresult* rv = nullptr) {
        nsCOMPtr<testIBase> service;
        const nsresult result = services_->GetServiceByContractID(contract, NS_GET_IID(testIBase),
                                                                  getter_AddRefs(service));
        if (rv != nullptr) {
            *rv = result;
        }
        return service;
    }

    LifeLog log_;
    nsCOMPtr<nsIServiceManager> services_;
    nsCOMPtr<nsIComponentManager> components_;
    nsCOMPtr<nsIComponentRegistrar> registrar_;
    nsCOMPtr<nsICategoryManager> categories_;
};

TEST_F(ComponentManagerTest, ManagersAreFacesOfOneObject) {
    nsCOMPtr<nsISupports> a = do_QueryInterface(services_);
    nsCOMPtr<nsISupports> b = do_QueryInterface(components_);
    nsCOMPtr<nsISupports> c = do_QueryInterface(categories_);
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(b.get(), c.get());
    nsCOMPtr<nsIServiceManager> back = do_QueryInterface(registrar_);
    EXPECT_EQ(back.get(), services_.get());
    EXPECT_EQ(NS_GetServiceManager(nullptr), NS_ERROR_NULL_POINTER);
    EXPECT_EQ(NS_GetComponentManager(nullptr), NS_ERROR_NULL_POINTER);
}

TEST_F(ComponentManagerTest, ServiceIsMadeOnceAndFoundByContractAndClassID) {
    auto factory = makeFactory(10);
    ASSERT_EQ(registrar_->RegisterFactory(kFirstCID, "Thing", kContract, factory), NS_OK);
    bool instantiated = true;
    ASSERT_EQ(services_->IsServiceInstantiatedByContractID(kContract, NS_GET_IID(testIBase),
                                                           &instantiated),
              NS_OK);
    EXPECT_FALSE(instantiated);

    nsCOMPtr<testIBase> first = serviceByContract(kContract);
    nsCOMPtr<testIOther> byCID;
    ASSERT_EQ(services_->GetService(kFirstCID, NS_GET_IID(testIOther), getter_AddRefs(byCID)),
              NS_OK);
    nsCOMPtr<testIBase> again = serviceByContract(kContract);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.get(), again.get());
    EXPECT_EQ(tagOf(byCID), 10);
    EXPECT_EQ(factory->created, 1);
    ASSERT_EQ(services_->IsServiceInstantiated(kFirstCID, NS_GET_IID(testIBase), &instantiated),
              NS_OK);
    EXPECT_TRUE(instantiated);
}

TEST_F(ComponentManagerTest, ReplacingAContractIDRedirectsLaterLookupsOnly) {
    auto original = makeFactory(1);
    auto replacement = makeFactory(100);
    ASSERT_EQ(registrar_->RegisterFactory(kFirstCID, "Original", kContract, original), NS_OK);
    nsCOMPtr<testIBase> held = serviceByContract(kContract);
    ASSERT_EQ(tagOf(held), 1);

    ASSERT_EQ(registrar_->RegisterFactory(kSecondCID, "Replacement", kContract, replacement),
              NS_OK);
    nsCID resolved;
    ASSERT_EQ(registrar_->ContractIDToCID(kContract, &resolved), NS_OK);
    EXPECT_TRUE(resolved.Equals(kSecondCID));

    nsCOMPtr<testIBase> later = serviceByContract(kContract);
    EXPECT_EQ(tagOf(later), 100);
    EXPECT_EQ(tagOf(serviceByContract(kContract)), 100);  // the new service, made once
    EXPECT_EQ(replacement->created, 1);
    nsCOMPtr<nsISupports> instance;
    ASSERT_EQ(components_->CreateInstanceByContractID(kContract, nullptr, NS_GET_IID(nsISupports),
                                                      getter_AddRefs(instance)),
              NS_OK);
    EXPECT_EQ(tagOf(instance), 101);

    // The service handed out before stays with its holder, and is still the
    // service of its own class.
    EXPECT_EQ(tagOf(held), 1);
    EXPECT_EQ(log_.destroyed, 0);
    nsCOMPtr<testIBase> byOldCID;
    ASSERT_EQ(services_->GetService(kFirstCID, NS_GET_IID(testIBase), getter_AddRefs(byOldCID)),
              NS_OK);
    EXPECT_EQ(byOldCID.get(), held.get());
    EXPECT_EQ(original->created, 1);
}

struct RegistrationCase {
    const char* name;
    bool withFactory;
    const nsCID* cid;
    const char* contract;
    nsresult expected;
};

class RegistrationErrorTest : public ComponentManagerTest,
                              public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(RegistrationErrorTest, RefusesAndKeepsTheRegistry) {
    const RegistrationCase& c = GetParam();
    auto existing = makeFactory(1);
    ASSERT_EQ(registrar_->RegisterFactory(kFirstCID, "Existing", kContract, existing), NS_OK);
    auto another = makeFactory(50);
    EXPECT_EQ(registrar_->RegisterFactory(*c.cid, "Another", c.contract,
                                          c.withFactory ? another.get() : nullptr),
              c.expected);
    nsCID resolved;
    ASSERT_EQ(registrar_->ContractIDToCID(kContract, &resolved), NS_OK);
    EXPECT_TRUE(resolved.Equals(kFirstCID));
    EXPECT_EQ(tagOf(serviceByContract(kContract)), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistrationErrorTest,
    ::testing::Values(
        RegistrationCase{"sameClassID", true, &kFirstCID, kContract, NS_ERROR_FACTORY_EXISTS},
        RegistrationCase{"noFactoryUnknownClass", false, &kSecondCID, kContract,
                         NS_ERROR_FACTORY_NOT_REGISTERED},
        RegistrationCase{"noFactoryNoContract", false, &kFirstCID, nullptr, NS_ERROR_INVALID_ARG}),
    [](const ::testing::TestParamInfo<RegistrationCase>& info) { return info.param.name; });

TEST_F(ComponentManagerTest, UnknownNamesAndNullArguments) {
    nsCOMPtr<nsISupports> object;
    EXPECT_EQ(services_->GetServiceByContractID("@test/none;1", NS_GET_IID(nsISupports),
                                                getter_AddRefs(object)),
              NS_ERROR_FACTORY_NOT_REGISTERED);
    EXPECT_EQ(services_->GetService(kThirdCID, NS_GET_IID(nsISupports), getter_AddRefs(object)),
              NS_ERROR_FACTORY_NOT_REGISTERED);
    EXPECT_EQ(components_->CreateInstance(kThirdCID, nullptr, NS_GET_IID(nsISupports),
                                          getter_AddRefs(object)),
              NS_ERROR_FACTORY_NOT_REGISTERED);
    EXPECT_EQ(
        services_->GetServiceByContractID(nullptr, NS_GET_IID(nsISupports), getter_AddRefs(object)),
        NS_ERROR_NULL_POINTER);
    EXPECT_EQ(services_->GetServiceByContractID(kContract, NS_GET_IID(nsISupports), nullptr),
              NS_ERROR_NULL_POINTER);
    bool registered = true;
    EXPECT_EQ(registrar_->IsContractIDRegistered("@test/none;1", &registered), NS_OK);
    EXPECT_FALSE(registered);
    EXPECT_EQ(registrar_->IsCIDRegistered(kThirdCID, &registered), NS_OK);
    EXPECT_FALSE(registered);
}

TEST_F(ComponentManagerTest, NullFactoryPointsAContractIDAtARegisteredClass) {
    auto factory = makeFactory(5);
    ASSERT_EQ(registrar_->RegisterFactory(kFirstCID, "Thing", nullptr, factory), NS_OK);
    bool registered = true;
    ASSERT_EQ(registrar_->IsContractIDRegistered(kContract, &registered), NS_OK);
    EXPECT_FALSE(registered);
    ASSERT_EQ(registrar_->RegisterFactory(kFirstCID, nullptr, kContract, nullptr), NS_OK);
    EXPECT_EQ(tagOf(serviceByContract(kContract)), 5);
}

TEST_F(ComponentManagerTest, UnregisterRemovesTheClassAndItsContractIDs) {
    auto factory = makeFactory(5);
    auto stranger = makeFactory(9);
    ASSERT_EQ(registrar_->RegisterFactory(kFirstCID, "Thing", kContract, factory), NS_OK);
    nsCOMPtr<testIBase> held = serviceByContract(kContract);
    EXPECT_EQ(registrar_->UnregisterFactory(kFirstCID, stranger), NS_ERROR_FACTORY_NOT_REGISTERED);
    ASSERT_EQ(registrar_->UnregisterFactory(kFirstCID, factory), NS_OK);
    nsresult rv = NS_OK;
    EXPECT_FALSE(serviceByContract(kContract, &rv));
    EXPECT_EQ(rv, NS_ERROR_FACTORY_NOT_REGISTERED);
    EXPECT_EQ(tagOf(held), 5);  // the holder keeps its service
    EXPECT_EQ(log_.destroyed, 0);
    held = nullptr;
    EXPECT_EQ(log_.destroyed, 1);
}

TEST_F(ComponentManagerTest, CreateInstanceMakesANewObjectEachTime) {
    auto factory = makeFactory(20);
    ASSERT_EQ(registrar_->RegisterFactory(kFirstCID, "Thing", kContract, factory), NS_OK);
    nsCOMPtr<nsISupports> a, b;
    ASSERT_EQ(
        components_->CreateInstance(kFirstCID, nullptr, NS_GET_IID(nsISupports), getter_AddRefs(a)),
        NS_OK);
    ASSERT_EQ(components_->CreateInstanceByContractID(kContract, nullptr, NS_GET_IID(nsISupports),
                                                      getter_AddRefs(b)),
              NS_OK);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(tagOf(a), 20);
    EXPECT_EQ(tagOf(b), 21);
    nsCOMPtr<nsISupports> aggregated;
    EXPECT_EQ(components_->CreateInstance(kFirstCID, a, NS_GET_IID(nsISupports),
                                          getter_AddRefs(aggregated)),
              NS_ERROR_NO_AGGREGATION);
    nsCOMPtr<nsIFactory> classObject;
    ASSERT_EQ(components_->GetClassObjectByContractID(kContract, NS_GET_IID(nsIFactory),
                                                      getter_AddRefs(classObject)),
              NS_OK);
    EXPECT_EQ(classObject.get(), static_cast<nsIFactory*>(factory.get()));
}

// A factory whose product asks for its own service while being made.
class SelfAskingFactory final : public nsIFactory {
  public:
    NS_DECL_ISUPPORTS
    explicit SelfAskingFactory(LifeLog* log) : log_(log) {}
    NS_IMETHOD CreateInstance(nsISupports*, const nsIID& iid, void** result) override {
        nsCOMPtr<nsIServiceManager> services;
        NS_GetServiceManager(getter_AddRefs(services));
        nsCOMPtr<nsISupports> self;
        innerResult =
            services->GetService(kFirstCID, NS_GET_IID(nsISupports), getter_AddRefs(self));
        nsCOMPtr<testIBase> object = new PlainObject(log_, 3);
        return object->QueryInterface(iid, result);
    }
    NS_IMETHOD LockFactory(bool) override { return NS_OK; }
    nsresult innerResult = NS_OK;

  private:
    ~SelfAskingFactory() = default;
    LifeLog* log_;
};
NS_IMPL_ISUPPORTS(SelfAskingFactory, nsIFactory)

TEST_F(ComponentManagerTest, AServiceAskingForItselfWhileBeingMadeGetsACycleError) {
    nsCOMPtr<SelfAskingFactory> factory = new SelfAskingFactory(&log_);
    ASSERT_EQ(registrar_->RegisterFactory(kFirstCID, "Self", kContract, factory), NS_OK);
    nsCOMPtr<testIBase> service = serviceByContract(kContract);
    EXPECT_EQ(factory->innerResult, NS_ERROR_SERVICE_CYCLE);
    EXPECT_EQ(tagOf(service), 3);
}

// A factory that several threads may call at once; it waits until all of them
// are inside CreateInstance, so the service is really made concurrently.
class GatheringFactory final : public nsIFactory {
  public:
    NS_DECL_THREADSAFE_ISUPPORTS
    GatheringFactory(LifeLog* log, int callers) : log_(log), callers_(callers) {}
    NS_IMETHOD CreateInstance(nsISupports*, const nsIID& iid, void** result) override {
        const int tag = ++created;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ++inside_;
            gathered_.notify_all();
            // Bounded: a runtime that serialised the calls must not hang the test.
            gathered_.wait_for(lock, std::chrono::seconds(5),
                               [this] { return inside_ >= callers_; });
        }
        nsCOMPtr<testIBase> object = new SharedObject(log_, tag);
        return object->QueryInterface(iid, result);
    }
    NS_IMETHOD LockFactory(bool) override { return NS_OK; }
    std::atomic<int> created{0};

  private:
    ~GatheringFactory() = default;
    LifeLog* log_;
    const int callers_;
    std::mutex mutex_;
    std::condition_variable gathered_;
    int inside_ = 0;
};
NS_IMPL_ISUPPORTS(GatheringFactory, nsIFactory)

TEST_F(ComponentManagerTest, ConcurrentFirstRequestsAllGetTheOneServiceKept) {
    constexpr int kThreads = 4;
    nsCOMPtr<GatheringFactory> factory = new GatheringFactory(&log_, kThreads);
    ASSERT_EQ(registrar_->RegisterFactory(kFirstCID, "Gathering", kContract, factory), NS_OK);
    std::vector<nsCOMPtr<testIBase>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, &got, t] { got[t] = serviceByContract(kContract); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& service : got) {
        ASSERT_TRUE(service);
        EXPECT_EQ(service.get(), got[0].get());
    }
    EXPECT_EQ(serviceByContract(kContract).get(), got[0].get());
    // Every thread made one; all but the kept one are gone once released.
    EXPECT_EQ(factory->created.load(), kThreads);
    got.clear();
    EXPECT_EQ(log_.destroyed, kThreads - 1);
}

TEST_F(ComponentManagerTest, CategoriesKeepEntriesInOrder) {
    ASSERT_EQ(categories_->AddCategoryEntry("start", "b", "@test/b;1", false), NS_OK);
    ASSERT_EQ(categories_->AddCategoryEntry("start", "a", "@test/a;1", false), NS_OK);
    EXPECT_EQ(categories_->AddCategoryEntry("start", "b", "@test/other;1", false),
              NS_ERROR_INVALID_ARG);
    ASSERT_EQ(categories_->AddCategoryEntry("start", "b", "@test/b;2", true), NS_OK);
    uint32_t count = 0;
    ASSERT_EQ(categories_->GetCategoryEntryCount("start", &count), NS_OK);
    ASSERT_EQ(count, 2u);
    nsCString entry, value;
    ASSERT_EQ(categories_->GetCategoryEntryAt("start", 0, entry, value), NS_OK);
    EXPECT_EQ(entry.str(), "b");
    EXPECT_EQ(value.str(), "@test/b;2");  // replaced in place
    ASSERT_EQ(categories_->GetCategoryEntryAt("start", 1, entry, value), NS_OK);
    EXPECT_EQ(entry.str(), "a");
    EXPECT_EQ(categories_->GetCategoryEntryAt("start", 2, entry, value), NS_ERROR_NOT_AVAILABLE);
    ASSERT_EQ(categories_->DeleteCategoryEntry("start", "b"), NS_OK);
    EXPECT_EQ(categories_->GetCategoryEntry("start", "b", value), NS_ERROR_NOT_AVAILABLE);
    ASSERT_EQ(categories_->GetCategoryEntry("start", "a", value), NS_OK);
    EXPECT_EQ(value.str(), "@test/a;1");
    ASSERT_EQ(categories_->GetCategoryEntryCount("none", &count), NS_OK);
    EXPECT_EQ(count, 0u);
}

// A module as a component DLL declares it, with load and unload procedures
// that record what happened.
std::vector<std::string> gModuleEvents;
LifeLog* gModuleLog = nullptr;

nsresult constructThing(nsISupports* outer, const nsIID& iid, void** result) {
    gModuleEvents.push_back("construct");
    if (outer != nullptr) {
        return NS_ERROR_NO_AGGREGATION;
    }
    nsCOMPtr<testIBase> object = new PlainObject(gModuleLog, 42);
    return object->QueryInterface(iid, result);
}

nsIFactory* makeOtherFactory(const mozilla::Module&, const mozilla::Module::CIDEntry&) {
    gModuleEvents.push_back("factory");
    nsCOMPtr<TestFactory> factory = new TestFactory(gModuleLog, 70);
    return factory.forget();
}

nsresult loadModule() {
    gModuleEvents.push_back("load");
    return NS_OK;
}

void unloadModule() {
    gModuleEvents.push_back("unload after " + std::to_string(gModuleLog->destroyed) + " destroyed");
}

const mozilla::Module::CIDEntry kModuleCIDs[] = {{&kSecondCID, false, nullptr, constructThing},
                                                 {&kThirdCID, false, makeOtherFactory, nullptr},
                                                 {nullptr, false, nullptr, nullptr}};
const mozilla::Module::ContractIDEntry kModuleContracts[] = {{"@test/module-thing;1", &kSecondCID},
                                                             {"@test/module-other;1", &kThirdCID},
                                                             {nullptr, nullptr}};
const mozilla::Module::CategoryEntry kModuleCategories[] = {
    {"profile-after-change", "Thing", "@test/module-thing;1"},
    {"profile-after-change", "Other", "@test/module-other;1"},
    {nullptr, nullptr, nullptr}};

mozilla::Module moduleWith(unsigned int version, const mozilla::Module::CIDEntry* cids,
                           const mozilla::Module::ContractIDEntry* contracts) {
    return mozilla::Module{version, cids,        contracts,    kModuleCategories,
                           nullptr, &loadModule, &unloadModule};
}

class ModuleRegistrationTest : public ComponentManagerTest {
  protected:
    void SetUp() override {
        ComponentManagerTest::SetUp();
        gModuleEvents.clear();
        gModuleLog = &log_;
    }
    uint32_t startupEntries() {
        uint32_t count = 99;
        categories_->GetCategoryEntryCount("profile-after-change", &count);
        return count;
    }
};

TEST_F(ModuleRegistrationTest, RegistersClassesContractsAndCategoriesAndUnloadsLast) {
    static const mozilla::Module module = moduleWith(1, kModuleCIDs, kModuleContracts);
    ASSERT_EQ(NS_RegisterModule(&module), NS_OK);
    EXPECT_EQ(gModuleEvents, std::vector<std::string>{"load"});  // factories made on first use
    ASSERT_EQ(startupEntries(), 2u);
    nsCString entry, value;
    ASSERT_EQ(categories_->GetCategoryEntryAt("profile-after-change", 0, entry, value), NS_OK);
    EXPECT_EQ(entry.str(), "Thing");
    EXPECT_EQ(value.str(), "@test/module-thing;1");

    nsCOMPtr<testIBase> thing = serviceByContract(value.get());
    EXPECT_EQ(tagOf(thing), 42);
    nsCOMPtr<testIBase> other = serviceByContract("@test/module-other;1");
    EXPECT_EQ(tagOf(other), 70);
    thing = nullptr;
    other = nullptr;
    EXPECT_EQ(log_.destroyed, 0);  // the runtime still holds both services

    ASSERT_EQ(NS_ShutdownXPCOM(), NS_OK);
    EXPECT_EQ(gModuleEvents, (std::vector<std::string>{"load", "construct", "factory",
                                                       "unload after 2 destroyed"}));
    EXPECT_EQ(startupEntries(), 0u);
}

struct BadModuleCase {
    const char* name;
    unsigned int version;
    bool clashWithRegisteredClass;
    bool contractToUnknownClass;
    nsresult expected;
};

class BadModuleTest : public ModuleRegistrationTest,
                      public ::testing::WithParamInterface<BadModuleCase> {};

TEST_P(BadModuleTest, RegistersNothing) {
    const BadModuleCase& c = GetParam();
    if (c.clashWithRegisteredClass) {
        auto factory = makeFactory(1);
        ASSERT_EQ(registrar_->RegisterFactory(kThirdCID, "Clash", nullptr, factory), NS_OK);
    }
    static const mozilla::Module::ContractIDEntry kDangling[] = {{"@test/dangling;1", &kFirstCID},
                                                                 {nullptr, nullptr}};
    const mozilla::Module module =
        moduleWith(c.version, kModuleCIDs, c.contractToUnknownClass ? kDangling : kModuleContracts);
    EXPECT_EQ(NS_RegisterModule(&module), c.expected);
    EXPECT_TRUE(gModuleEvents.empty());  // not even loaded
    EXPECT_EQ(startupEntries(), 0u);
    bool registered = true;
    ASSERT_EQ(registrar_->IsCIDRegistered(kSecondCID, &registered), NS_OK);
    EXPECT_FALSE(registered);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadModuleTest,
    ::testing::Values(
        BadModuleCase{"versionZero", 0, false, false, NS_ERROR_MODULE_VERSION},
        BadModuleCase{"versionTwo", 2, false, false, NS_ERROR_MODULE_VERSION},
        BadModuleCase{"classAlreadyRegistered", 1, true, false, NS_ERROR_FACTORY_EXISTS},
        BadModuleCase{"contractToUnknownClass", 1, false, true, NS_ERROR_FACTORY_NOT_REGISTERED}),
    [](const ::testing::TestParamInfo<BadModuleCase>& info) { return info.param.name; });

nsresult failLoad() {
    gModuleEvents.push_back("load refused");
    return NS_ERROR_NOT_AVAILABLE;
}

TEST_F(ModuleRegistrationTest, FailingLoadProcedureRegistersNothing) {
    static const mozilla::Module module = {
        1, kModuleCIDs, kModuleContracts, kModuleCategories, nullptr, &failLoad, &unloadModule};
    EXPECT_EQ(NS_RegisterModule(&module), NS_ERROR_NOT_AVAILABLE);
    EXPECT_EQ(startupEntries(), 0u);
    bool registered = true;
    ASSERT_EQ(registrar_->IsContractIDRegistered("@test/module-thing;1", &registered), NS_OK);
    EXPECT_FALSE(registered);
    ASSERT_EQ(NS_ShutdownXPCOM(), NS_OK);
    // Never loaded, so never unloaded.
    EXPECT_EQ(gModuleEvents, std::vector<std::string>{"load refused"});
}

TEST_F(ModuleRegistrationTest, NullModuleIsRefused) {
    EXPECT_EQ(NS_RegisterModule(nullptr), NS_ERROR_INVALID_ARG);
}

}  // namespace
