#pragma once

// The factory of a module class that has only a constructor procedure: every
// CreateInstance calls the procedure with the same arguments.

#include "xpcom/mozilla/Module.h"
#include "xpcom/nsIFactory.h"
#include "xpcom/nsISupportsImpl.h"

namespace quarl_xpcom {

class ModuleFactory final : public nsIFactory {
  public:
    NS_DECL_THREADSAFE_ISUPPORTS

    explicit ModuleFactory(mozilla::Module::ConstructorProcPtr constructor);

    NS_IMETHOD CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override;
    NS_IMETHOD LockFactory(bool lock) override;

  private:
    ~ModuleFactory() = default;

    const mozilla::Module::ConstructorProcPtr constructor_;
};

}  // namespace quarl_xpcom
