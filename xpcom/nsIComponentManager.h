#pragma once

// Factories and new instances, by class ID or contract ID.

#include "xpcom/nsISupports.h"

class nsIComponentManager : public nsISupports {
  public:
    NS_DECLARE_IID({0x0aba9fda, 0xd8fc, 0x459c, {0x96, 0xf7, 0x0f, 0xd5, 0x8f, 0xb3, 0xd9, 0x1c}})

    NS_IMETHOD GetClassObject(const nsCID& cid, const nsIID& iid, void** result) = 0;
    NS_IMETHOD GetClassObjectByContractID(const char* contractID, const nsIID& iid,
                                          void** result) = 0;
    NS_IMETHOD CreateInstance(const nsCID& cid, nsISupports* outer, const nsIID& iid,
                              void** result) = 0;
    NS_IMETHOD CreateInstanceByContractID(const char* contractID, nsISupports* outer,
                                          const nsIID& iid, void** result) = 0;

  protected:
    ~nsIComponentManager() = default;
};

// Declares nsIComponentManager's methods in a class that implements them.
#define NS_DECL_NSICOMPONENTMANAGER                                                                \
    NS_IMETHOD GetClassObject(const nsCID& cid, const nsIID& iid, void** result) override;         \
    NS_IMETHOD GetClassObjectByContractID(const char* contractID, const nsIID& iid, void** result) \
        override;                                                                                  \
    NS_IMETHOD CreateInstance(const nsCID& cid, nsISupports* outer, const nsIID& iid,              \
                              void** result) override;                                             \
    NS_IMETHOD CreateInstanceByContractID(const char* contractID, nsISupports* outer,              \
                                          const nsIID& iid, void** result) override;
