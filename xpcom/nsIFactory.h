#pragma once

// Makes the objects of one class. CreateInstance with a non-null outer object
// asks for aggregation, which a factory may refuse with NS_ERROR_NO_AGGREGATION.

#include "xpcom/nsISupports.h"

class nsIFactory : public nsISupports {
  public:
    NS_DECLARE_IID({0x43033a98, 0x78a3, 0x4015, {0xa7, 0x73, 0xd9, 0x87, 0x6e, 0x05, 0x9e, 0x15}})

    NS_IMETHOD CreateInstance(nsISupports* outer, const nsIID& iid, void** result) = 0;
    NS_IMETHOD LockFactory(bool lock) = 0;

  protected:
    ~nsIFactory() = default;
};

// Declares nsIFactory's methods in a class that implements them.
#define NS_DECL_NSIFACTORY                                                                   \
    NS_IMETHOD CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override; \
    NS_IMETHOD LockFactory(bool lock) override;
