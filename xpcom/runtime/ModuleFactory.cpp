#include "xpcom/runtime/ModuleFactory.h"

namespace quarl_xpcom {

NS_IMPL_ISUPPORTS(ModuleFactory, nsIFactory)

ModuleFactory::ModuleFactory(mozilla::Module::ConstructorProcPtr constructor)
    : constructor_(constructor) {}

NS_IMETHODIMP ModuleFactory::CreateInstance(nsISupports* outer, const nsIID& iid, void** result) {
    if (result == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *result = nullptr;
    return constructor_(outer, iid, result);
}

NS_IMETHODIMP ModuleFactory::LockFactory(bool) {
    return NS_OK;
}

}  // namespace quarl_xpcom
