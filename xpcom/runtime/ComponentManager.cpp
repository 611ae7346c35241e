#include "xpcom/runtime/ComponentManager.h"

#include <new>

#include "xpcom/nsCString.h"
#include "xpcom/nsISupportsImpl.h"
#include "xpcom/runtime/ModuleFactory.h"

namespace quarl_xpcom {

namespace {

// Walks a descriptor table up to its terminating entry.
template <class Entry, class IsEnd, class Visit>
void forEachEntry(const Entry* table, IsEnd isEnd, Visit visit) {
    for (const Entry* entry = table; entry != nullptr && !isEnd(*entry); ++entry) {
        visit(*entry);
    }
}

bool isEndOfCIDs(const mozilla::Module::CIDEntry& entry) {
    return entry.cid == nullptr;
}
bool isEndOfContracts(const mozilla::Module::ContractIDEntry& entry) {
    return entry.contractid == nullptr;
}
bool isEndOfCategories(const mozilla::Module::CategoryEntry& entry) {
    return entry.category == nullptr;
}

}  // namespace

ComponentManager& ComponentManager::instance() {
    static ComponentManager manager;
    return manager;
}

NS_IMETHODIMP ComponentManager::QueryInterface(const nsIID& iid, void** result) {
    return nsQueryInterfaceTable<nsIServiceManager, nsIComponentManager, nsIComponentRegistrar,
                                 nsICategoryManager>(this, iid, result);
}

NS_IMETHODIMP_(nsrefcnt) ComponentManager::AddRef() {
    return ++refCount_;
}

NS_IMETHODIMP_(nsrefcnt) ComponentManager::Release() {
    // Never below the one reference the process itself holds.
    nsrefcnt old = refCount_.load();
    while (old > 1 && !refCount_.compare_exchange_weak(old, old - 1)) {
    }
    return old > 1 ? old - 1 : 1;
}

nsresult ComponentManager::resolveContract(const char* contractID, nsCID* cid) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = contracts_.find(contractID);
    if (found == contracts_.end()) {
        return NS_ERROR_FACTORY_NOT_REGISTERED;
    }
    *cid = found->second;
    return NS_OK;
}

nsresult ComponentManager::findFactory(const nsCID& cid, nsCOMPtr<nsIFactory>* factory) {
    const mozilla::Module* module = nullptr;
    const mozilla::Module::CIDEntry* entry = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = factories_.find(cid);
        if (found == factories_.end()) {
            return NS_ERROR_FACTORY_NOT_REGISTERED;
        }
        if (found->second.factory) {
            *factory = found->second.factory;
            return NS_OK;
        }
        module = found->second.module;
        entry = found->second.entry;
    }
    nsCOMPtr<nsIFactory> made;
    if (entry->getFactoryProc != nullptr) {
        made.adopt(entry->getFactoryProc(*module, *entry));
    } else if (entry->constructorProc != nullptr) {
        made = new (std::nothrow) ModuleFactory(entry->constructorProc);
        if (!made) {
            return NS_ERROR_OUT_OF_MEMORY;
        }
    } else if (module->getFactoryProc != nullptr) {
        made.adopt(module->getFactoryProc(*module, *entry));
    }
    if (!made) {
        return NS_ERROR_FACTORY_NOT_REGISTERED;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = factories_.find(cid);
    if (found == factories_.end() || found->second.entry != entry) {
        // Unregistered (or replaced) while the factory was being made.
        return NS_ERROR_FACTORY_NOT_REGISTERED;
    }
    if (!found->second.factory) {
        found->second.factory = made;
    }
    *factory = found->second.factory;
    return NS_OK;
}

NS_IMETHODIMP ComponentManager::GetService(const nsCID& cid, const nsIID& iid, void** result) {
    if (result == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *result = nullptr;
    const auto marker = std::make_pair(cid, std::this_thread::get_id());
    nsCOMPtr<nsISupports> service;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = services_.find(cid);
        if (found != services_.end()) {
            service = found->second;
        } else if (!servicesUnderConstruction_.insert(marker).second) {
            // The service's own construction asks for it on this thread.
            return NS_ERROR_SERVICE_CYCLE;
        }
    }
    if (!service) {
        nsCOMPtr<nsIFactory> factory;
        nsresult rv = findFactory(cid, &factory);
        nsCOMPtr<nsISupports> made;
        if (NS_SUCCEEDED(rv)) {
            rv = factory->CreateInstance(nullptr, NS_GET_IID(nsISupports), getter_AddRefs(made));
            if (NS_SUCCEEDED(rv) && !made) {
                rv = NS_ERROR_FAILURE;
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        servicesUnderConstruction_.erase(marker);
        if (NS_FAILED(rv)) {
            return rv;
        }
        // Another thread may have made the service meanwhile: the first one stays.
        service = services_.emplace(cid, made).first->second;
    }
    return service->QueryInterface(iid, result);
}

NS_IMETHODIMP ComponentManager::GetServiceByContractID(const char* contractID, const nsIID& iid,
                                                       void** result) {
    if (result == nullptr || contractID == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *result = nullptr;
    nsCID cid;
    const nsresult rv = resolveContract(contractID, &cid);
    return NS_FAILED(rv) ? rv : GetService(cid, iid, result);
}

NS_IMETHODIMP ComponentManager::IsServiceInstantiated(const nsCID& cid, const nsIID& iid,
                                                      bool* result) {
    if (result == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *result = false;
    nsCOMPtr<nsISupports> service;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = services_.find(cid);
        if (found == services_.end()) {
            return NS_OK;
        }
        service = found->second;
    }
    nsCOMPtr<nsISupports> face;
    *result = NS_SUCCEEDED(service->QueryInterface(iid, getter_AddRefs(face)));
    return NS_OK;
}

NS_IMETHODIMP ComponentManager::IsServiceInstantiatedByContractID(const char* contractID,
                                                                  const nsIID& iid, bool* result) {
    if (result == nullptr || contractID == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *result = false;
    nsCID cid;
    const nsresult rv = resolveContract(contractID, &cid);
    return NS_FAILED(rv) ? rv : IsServiceInstantiated(cid, iid, result);
}

NS_IMETHODIMP ComponentManager::GetClassObject(const nsCID& cid, const nsIID& iid, void** result) {
    if (result == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *result = nullptr;
    nsCOMPtr<nsIFactory> factory;
    const nsresult rv = findFactory(cid, &factory);
    return NS_FAILED(rv) ? rv : factory->QueryInterface(iid, result);
}

NS_IMETHODIMP ComponentManager::GetClassObjectByContractID(const char* contractID, const nsIID& iid,
                                                           void** result) {
    if (result == nullptr || contractID == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *result = nullptr;
    nsCID cid;
    const nsresult rv = resolveContract(contractID, &cid);
    return NS_FAILED(rv) ? rv : GetClassObject(cid, iid, result);
}

NS_IMETHODIMP ComponentManager::CreateInstance(const nsCID& cid, nsISupports* outer,
                                               const nsIID& iid, void** result) {
    if (result == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *result = nullptr;
    nsCOMPtr<nsIFactory> factory;
    const nsresult rv = findFactory(cid, &factory);
    return NS_FAILED(rv) ? rv : factory->CreateInstance(outer, iid, result);
}

NS_IMETHODIMP ComponentManager::CreateInstanceByContractID(const char* contractID,
                                                           nsISupports* outer, const nsIID& iid,
                                                           void** result) {
    if (result == nullptr || contractID == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *result = nullptr;
    nsCID cid;
    const nsresult rv = resolveContract(contractID, &cid);
    return NS_FAILED(rv) ? rv : CreateInstance(cid, outer, iid, result);
}

NS_IMETHODIMP ComponentManager::RegisterFactory(const nsCID& cid, const char* className,
                                                const char* contractID, nsIFactory* factory) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (factory == nullptr) {
        // Only points the contract ID at a class that is already registered.
        if (contractID == nullptr) {
            return NS_ERROR_INVALID_ARG;
        }
        if (factories_.count(cid) == 0) {
            return NS_ERROR_FACTORY_NOT_REGISTERED;
        }
        contracts_[contractID] = cid;
        return NS_OK;
    }
    if (factories_.count(cid) != 0) {
        return NS_ERROR_FACTORY_EXISTS;
    }
    FactoryEntry& entry = factories_[cid];
    entry.className = className != nullptr ? className : "";
    entry.factory = factory;
    if (contractID != nullptr) {
        contracts_[contractID] = cid;
    }
    return NS_OK;
}

NS_IMETHODIMP ComponentManager::UnregisterFactory(const nsCID& cid, nsIFactory* factory) {
    // Dropped references are released after the lock is given up.
    nsCOMPtr<nsIFactory> droppedFactory;
    nsCOMPtr<nsISupports> droppedService;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = factories_.find(cid);
        if (found == factories_.end() || found->second.factory.get() != factory) {
            return NS_ERROR_FACTORY_NOT_REGISTERED;
        }
        droppedFactory = std::move(found->second.factory);
        factories_.erase(found);
        for (auto contract = contracts_.begin(); contract != contracts_.end();) {
            contract = contract->second == cid ? contracts_.erase(contract) : std::next(contract);
        }
        auto service = services_.find(cid);
        if (service != services_.end()) {
            droppedService = std::move(service->second);
            services_.erase(service);
        }
    }
    return NS_OK;
}

NS_IMETHODIMP ComponentManager::IsCIDRegistered(const nsCID& cid, bool* result) {
    if (result == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    *result = factories_.count(cid) != 0;
    return NS_OK;
}

NS_IMETHODIMP ComponentManager::IsContractIDRegistered(const char* contractID, bool* result) {
    if (result == nullptr || contractID == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    *result = contracts_.count(contractID) != 0;
    return NS_OK;
}

NS_IMETHODIMP ComponentManager::ContractIDToCID(const char* contractID, nsCID* result) {
    if (result == nullptr || contractID == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    return resolveContract(contractID, result);
}

NS_IMETHODIMP ComponentManager::GetCategoryEntry(const char* category, const char* entry,
                                                 nsACString& value) {
    if (category == nullptr || entry == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    std::string found;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string* stored = categories_.find(category, entry);
        if (stored == nullptr) {
            return NS_ERROR_NOT_AVAILABLE;
        }
        found = *stored;
    }
    return NS_CStringSetData(value, found.data(), static_cast<uint32_t>(found.size()));
}

NS_IMETHODIMP ComponentManager::AddCategoryEntry(const char* category, const char* entry,
                                                 const char* value, bool replace) {
    if (category == nullptr || entry == nullptr || value == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    const bool added =
        categories_.add(category, entry, value,
                        replace ? CategoryTable::Replace::kYes : CategoryTable::Replace::kNo);
    return added ? NS_OK : NS_ERROR_INVALID_ARG;
}

NS_IMETHODIMP ComponentManager::DeleteCategoryEntry(const char* category, const char* entry) {
    if (category == nullptr || entry == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    return categories_.remove(category, entry) ? NS_OK : NS_ERROR_NOT_AVAILABLE;
}

NS_IMETHODIMP ComponentManager::GetCategoryEntryCount(const char* category, uint32_t* count) {
    if (category == nullptr || count == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    *count = categories_.count(category);
    return NS_OK;
}

NS_IMETHODIMP ComponentManager::GetCategoryEntryAt(const char* category, uint32_t index,
                                                   nsACString& entry, nsACString& value) {
    if (category == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    std::pair<std::string, std::string> found;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto* stored = categories_.at(category, index);
        if (stored == nullptr) {
            return NS_ERROR_NOT_AVAILABLE;
        }
        found = *stored;
    }
    nsresult rv =
        NS_CStringSetData(entry, found.first.data(), static_cast<uint32_t>(found.first.size()));
    if (NS_SUCCEEDED(rv)) {
        rv = NS_CStringSetData(value, found.second.data(),
                               static_cast<uint32_t>(found.second.size()));
    }
    return rv;
}

nsresult ComponentManager::checkModuleLocked(const mozilla::Module& module) const {
    if (module.mVersion != mozilla::Module::kVersion) {
        return NS_ERROR_MODULE_VERSION;
    }
    std::set<nsCID> own;
    nsresult rv = NS_OK;
    forEachEntry(module.mCIDs, isEndOfCIDs, [&](const mozilla::Module::CIDEntry& entry) {
        if (factories_.count(*entry.cid) != 0 || !own.insert(*entry.cid).second) {
            rv = NS_ERROR_FACTORY_EXISTS;
        }
    });
    if (NS_FAILED(rv)) {
        return rv;
    }
    forEachEntry(module.mContractIDs, isEndOfContracts,
                 [&](const mozilla::Module::ContractIDEntry& entry) {
                     if (entry.cid == nullptr ||
                         (own.count(*entry.cid) == 0 && factories_.count(*entry.cid) == 0)) {
                         rv = NS_ERROR_FACTORY_NOT_REGISTERED;
                     }
                 });
    return rv;
}

nsresult ComponentManager::registerModule(const mozilla::Module* module) {
    if (module == nullptr) {
        return NS_ERROR_INVALID_ARG;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const nsresult rv = checkModuleLocked(*module);
        if (NS_FAILED(rv)) {
            return rv;
        }
    }
    if (module->loadProc != nullptr) {
        const nsresult rv = module->loadProc();
        if (NS_FAILED(rv)) {
            return rv;
        }
    }
    nsresult rv = NS_OK;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked again: another thread may have registered meanwhile.
        rv = checkModuleLocked(*module);
        if (NS_SUCCEEDED(rv)) {
            forEachEntry(module->mCIDs, isEndOfCIDs, [&](const mozilla::Module::CIDEntry& entry) {
                FactoryEntry& registered = factories_[*entry.cid];
                registered.module = module;
                registered.entry = &entry;
            });
            forEachEntry(module->mContractIDs, isEndOfContracts,
                         [&](const mozilla::Module::ContractIDEntry& entry) {
                             contracts_[entry.contractid] = *entry.cid;
                         });
            forEachEntry(module->mCategoryEntries, isEndOfCategories,
                         [&](const mozilla::Module::CategoryEntry& entry) {
                             categories_.add(entry.category,
                                             entry.entry != nullptr ? entry.entry : "",
                                             entry.value != nullptr ? entry.value : "",
                                             CategoryTable::Replace::kYes);
                         });
            modules_.push_back(module);
        }
    }
    if (NS_FAILED(rv) && module->unloadProc != nullptr) {
        module->unloadProc();
    }
    return rv;
}

nsresult ComponentManager::shutdown() {
    std::map<nsCID, nsCOMPtr<nsISupports>> services;
    std::map<nsCID, FactoryEntry> factories;
    std::vector<const mozilla::Module*> modules;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        services.swap(services_);
        factories.swap(factories_);
        modules.swap(modules_);
        contracts_.clear();
        categories_.clear();
    }
    // Services first (they may still use factories), then factories, then the
    // modules whose code they run.
    services.clear();
    factories.clear();
    for (auto module = modules.rbegin(); module != modules.rend(); ++module) {
        if ((*module)->unloadProc != nullptr) {
            (*module)->unloadProc();
        }
    }
    return NS_OK;
}

}  // namespace quarl_xpcom
