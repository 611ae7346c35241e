#pragma once

// Hands out interfaces of some other object on request (a channel's
// notification callbacks).

#include "xpcom/nsISupports.h"

class nsIInterfaceRequestor : public nsISupports {
  public:
    NS_DECLARE_IID({0x6980e1b1, 0x5508, 0x49f2, {0x91, 0x35, 0x7a, 0x22, 0xda, 0xc6, 0xff, 0xb3}})

    NS_IMETHOD GetInterface(const nsIID& iid, void** result) = 0;

  protected:
    ~nsIInterfaceRequestor() = default;
};

// Declares nsIInterfaceRequestor's methods in a class that implements them.
#define NS_DECL_NSIINTERFACEREQUESTOR \
    NS_IMETHOD GetInterface(const nsIID& iid, void** result) override;
