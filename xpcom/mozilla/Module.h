#pragma once

// The descriptor a component module exports, and how it exports it.
//
// A component DLL exports exactly one data symbol, NSModule: a constant
// pointer to a constant Module. The embedder loads the DLL, reads NSModule,
// refuses any mVersion other than kVersion, and registers the entries:
//
//   mCIDs              class entries, ended by an entry whose cid is null
//   mContractIDs       contract ID -> class ID, ended by a null contractid
//   mCategoryEntries   (category, entry, value), ended by a null category
//   getFactoryProc     optional: makes the factory of any class of the module
//   loadProc           optional: called once before anything is registered
//   unloadProc         optional: called once at shutdown, after the runtime
//                      has released every object it held
//
// A class entry's factory comes from its own getFactoryProc if it has one,
// else from a generic factory around its constructorProc, else from the
// module's getFactoryProc. Factories are made on first use.
//
//   static const mozilla::Module kModule = {mozilla::Module::kVersion, kCIDs, kContracts,
//                                           kCategories, nullptr, nullptr, nullptr};
//   NS_IMPL_MODULE(kModule)

#include "xpcom/nsISupports.h"

class nsIFactory;

namespace mozilla {

struct Module {
    static constexpr unsigned int kVersion = 1;

    struct CIDEntry;

    // Returns a factory with one reference that the caller owns, or null.
    typedef nsIFactory* (*GetFactoryProcPtr)(const Module& module, const CIDEntry& entry);
    // Makes an instance: outer object (aggregation), interface, result.
    typedef nsresult (*ConstructorProcPtr)(nsISupports* outer, const nsIID& iid, void** result);
    typedef nsresult (*LoadFuncPtr)();
    typedef void (*UnloadFuncPtr)();

    struct CIDEntry {
        const nsCID* cid;
        bool service;  // informational: the class is meant to be used as a service
        GetFactoryProcPtr getFactoryProc;
        ConstructorProcPtr constructorProc;
    };

    struct ContractIDEntry {
        const char* contractid;
        const nsCID* cid;
    };

    struct CategoryEntry {
        const char* category;
        const char* entry;
        const char* value;
    };

    unsigned int mVersion;
    const CIDEntry* mCIDs;
    const ContractIDEntry* mContractIDs;
    const CategoryEntry* mCategoryEntries;
    GetFactoryProcPtr getFactoryProc;
    LoadFuncPtr loadProc;
    UnloadFuncPtr unloadProc;
};

}  // namespace mozilla

// The name of the module's one exported symbol.
#define NS_MODULE_SYMBOL_NAME "NSModule"

// Defines the exported NSModule pointing at `descriptor`.
#define NS_IMPL_MODULE(descriptor) \
    NS_MODULE_EXPORT const mozilla::Module* const NSModule = &(descriptor);
