// The runtime library's entry points (see nsXPCOM.h).

#include "xpcom/nsCOMPtr.h"
#include "xpcom/nsXPCOM.h"
#include "xpcom/runtime/ComponentManager.h"

using quarl_xpcom::ComponentManager;

NS_RUNTIME_API nsresult NS_STDCALL NS_GetServiceManager(nsIServiceManager** result) {
    if (result == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *result = &ComponentManager::instance();
    (*result)->AddRef();
    return NS_OK;
}

NS_RUNTIME_API nsresult NS_STDCALL NS_GetComponentManager(nsIComponentManager** result) {
    if (result == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *result = &ComponentManager::instance();
    (*result)->AddRef();
    return NS_OK;
}

NS_RUNTIME_API nsresult NS_STDCALL NS_RegisterModule(const mozilla::Module* module) {
    return ComponentManager::instance().registerModule(module);
}

NS_RUNTIME_API nsresult NS_STDCALL NS_ShutdownXPCOM() {
    return ComponentManager::instance().shutdown();
}
