#pragma once

// The runtime's one component manager: service manager, component manager,
// component registrar and category manager in one object.
//
// Registry:
//   class ID    -> factory entry (class name, factory; or the module class
//                  entry that makes the factory on first use)
//   contract ID -> class ID (a later registration under the same contract ID
//                  points it at the new class)
//   class ID    -> service (made on first GetService, kept until shutdown)
// Because services are kept by class ID, giving a contract ID to another class
// makes later look-ups reach the new class while the old service stays with
// whoever holds it.
//
// Lifetime: a process-wide object with static storage; AddRef and Release
// count but never destroy it. Thread safety: all methods lock one mutex around
// the maps and never hold it while calling out (factories, constructors,
// module procedures, Release of objects it drops), so those may call back in.

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "xpcom/mozilla/Module.h"
#include "xpcom/nsCOMPtr.h"
#include "xpcom/nsICategoryManager.h"
#include "xpcom/nsIComponentManager.h"
#include "xpcom/nsIComponentRegistrar.h"
#include "xpcom/nsIFactory.h"
#include "xpcom/nsIServiceManager.h"
#include "xpcom/runtime/CategoryTable.h"

namespace quarl_xpcom {

class ComponentManager final : public nsIServiceManager,
                               public nsIComponentManager,
                               public nsIComponentRegistrar,
                               public nsICategoryManager {
  public:
    static ComponentManager& instance();

    NS_IMETHOD QueryInterface(const nsIID& iid, void** result) override;
    NS_IMETHOD_(nsrefcnt) AddRef() override;
    NS_IMETHOD_(nsrefcnt) Release() override;

    // nsIServiceManager
    NS_IMETHOD GetService(const nsCID& cid, const nsIID& iid, void** result) override;
    NS_IMETHOD GetServiceByContractID(const char* contractID, const nsIID& iid,
                                      void** result) override;
    NS_IMETHOD IsServiceInstantiated(const nsCID& cid, const nsIID& iid, bool* result) override;
    NS_IMETHOD IsServiceInstantiatedByContractID(const char* contractID, const nsIID& iid,
                                                 bool* result) override;

    // nsIComponentManager
    NS_IMETHOD GetClassObject(const nsCID& cid, const nsIID& iid, void** result) override;
    NS_IMETHOD GetClassObjectByContractID(const char* contractID, const nsIID& iid,
                                          void** result) override;
    NS_IMETHOD CreateInstance(const nsCID& cid, nsISupports* outer, const nsIID& iid,
                              void** result) override;
    NS_IMETHOD CreateInstanceByContractID(const char* contractID, nsISupports* outer,
                                          const nsIID& iid, void** result) override;

    // nsIComponentRegistrar
    NS_IMETHOD RegisterFactory(const nsCID& cid, const char* className, const char* contractID,
                               nsIFactory* factory) override;
    NS_IMETHOD UnregisterFactory(const nsCID& cid, nsIFactory* factory) override;
    NS_IMETHOD IsCIDRegistered(const nsCID& cid, bool* result) override;
    NS_IMETHOD IsContractIDRegistered(const char* contractID, bool* result) override;
    NS_IMETHOD ContractIDToCID(const char* contractID, nsCID* result) override;

    // nsICategoryManager
    NS_IMETHOD GetCategoryEntry(const char* category, const char* entry,
                                nsACString& value) override;
    NS_IMETHOD AddCategoryEntry(const char* category, const char* entry, const char* value,
                                bool replace) override;
    NS_IMETHOD DeleteCategoryEntry(const char* category, const char* entry) override;
    NS_IMETHOD GetCategoryEntryCount(const char* category, uint32_t* count) override;
    NS_IMETHOD GetCategoryEntryAt(const char* category, uint32_t index, nsACString& entry,
                                  nsACString& value) override;

    // See NS_RegisterModule and NS_ShutdownXPCOM (nsXPCOM.h).
    nsresult registerModule(const mozilla::Module* module);
    nsresult shutdown();

  private:
    ComponentManager() = default;
    ~ComponentManager() = default;

    struct FactoryEntry {
        std::string className;
        nsCOMPtr<nsIFactory> factory;                      // empty until made
        const mozilla::Module* module = nullptr;           // set for module classes
        const mozilla::Module::CIDEntry* entry = nullptr;  // set for module classes
    };

    // The factory of `cid`, made from its module entry on first use.
    nsresult findFactory(const nsCID& cid, nsCOMPtr<nsIFactory>* factory);
    nsresult resolveContract(const char* contractID, nsCID* cid);
    // Whether the module's entries can all be registered now (mutex held).
    nsresult checkModuleLocked(const mozilla::Module& module) const;

    std::mutex mutex_;
    std::map<nsCID, FactoryEntry> factories_;
    std::map<std::string, nsCID> contracts_;
    std::map<nsCID, nsCOMPtr<nsISupports>> services_;
    std::set<std::pair<nsCID, std::thread::id>> servicesUnderConstruction_;
    std::vector<const mozilla::Module*> modules_;
    CategoryTable categories_;
    std::atomic<nsrefcnt> refCount_{1};
};

}  // namespace quarl_xpcom
