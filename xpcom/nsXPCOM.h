#pragma once

// Entry points of the runtime library (dlpxpcom.dll).
//
// The runtime keeps one process-wide component manager; the service manager,
// the component manager, the registrar and the category manager are its
// faces, so QueryInterface moves between them. It is made on first use and
// lives until the process ends; NS_ShutdownXPCOM empties it.
//
// Thread safety: every entry point and every method of the manager may be
// called from any thread. The manager never holds its lock while it calls a
// factory, a constructor or a module's procedures, so they may call back in.

#include "xpcom/nsError.h"
#include "xpcom/nscore.h"

class nsIComponentManager;
class nsIServiceManager;
namespace mozilla {
struct Module;
}

// Each sets `*result` to the manager with one reference the caller owns.
// A null `result` gives NS_ERROR_NULL_POINTER.
NS_RUNTIME_API nsresult NS_STDCALL NS_GetServiceManager(nsIServiceManager** result);
NS_RUNTIME_API nsresult NS_STDCALL NS_GetComponentManager(nsIComponentManager** result);

// Registers a module's class, contract and category entries. Null gives
// NS_ERROR_INVALID_ARG; a version other than mozilla::Module::kVersion
// NS_ERROR_MODULE_VERSION; a class ID that is already registered (or twice
// in the module) NS_ERROR_FACTORY_EXISTS; a contract entry naming a class
// that is neither in the module nor registered NS_ERROR_FACTORY_NOT_REGISTERED.
// Each of these registers nothing. A failing loadProc's result is returned,
// nothing registered. The descriptor must outlive the registration (the
// module stays loaded until after NS_ShutdownXPCOM).
NS_RUNTIME_API nsresult NS_STDCALL NS_RegisterModule(const mozilla::Module* module);

// Releases every service and factory the runtime holds, forgets every
// registration and category entry, then calls the unload procedures of the
// registered modules, last registered first. Objects that others still hold
// live on with them. The runtime is empty and usable again afterwards.
NS_RUNTIME_API nsresult NS_STDCALL NS_ShutdownXPCOM();
