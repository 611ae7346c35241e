#pragma once

// Services: one object per class, made on first request and kept until the
// runtime shuts down. A contract ID resolves to the class currently registered
// under it (see nsIComponentRegistrar); a service already made for a class stays
// that class's service even after its contract ID is given to another class.

#include "xpcom/nsISupports.h"

class nsIServiceManager : public nsISupports {
  public:
    NS_DECLARE_IID({0xa1b51b80, 0x1021, 0x447e, {0x8f, 0xbd, 0xbc, 0x01, 0x0d, 0x3f, 0xf7, 0xe9}})

    NS_IMETHOD GetService(const nsCID& cid, const nsIID& iid, void** result) = 0;
    NS_IMETHOD GetServiceByContractID(const char* contractID, const nsIID& iid, void** result) = 0;
    NS_IMETHOD IsServiceInstantiated(const nsCID& cid, const nsIID& iid, bool* result) = 0;
    NS_IMETHOD IsServiceInstantiatedByContractID(const char* contractID, const nsIID& iid,
                                                 bool* result) = 0;

  protected:
    ~nsIServiceManager() = default;
};

// Declares nsIServiceManager's methods in a class that implements them.
#define NS_DECL_NSISERVICEMANAGER                                                                \
    NS_IMETHOD GetService(const nsCID& cid, const nsIID& iid, void** result) override;           \
    NS_IMETHOD GetServiceByContractID(const char* contractID, const nsIID& iid, void** result)   \
        override;                                                                                \
    NS_IMETHOD IsServiceInstantiated(const nsCID& cid, const nsIID& iid, bool* result) override; \
    NS_IMETHOD IsServiceInstantiatedByContractID(const char* contractID, const nsIID& iid,       \
                                                 bool* result) override;
