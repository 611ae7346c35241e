#pragma once

// The registry of factories: class ID -> factory and contract ID -> class ID.
// RegisterFactory of a class ID that already has a factory gives
// NS_ERROR_FACTORY_EXISTS. Given a contract ID, RegisterFactory (re)points that
// contract ID at the class, so later look-ups by the contract ID reach the new
// factory; with a null factory it only points the contract ID at an already
// registered class.

#include "xpcom/nsISupports.h"

class nsIFactory;

class nsIComponentRegistrar : public nsISupports {
  public:
    NS_DECLARE_IID({0xdbae53c3, 0xf934, 0x4b56, {0xbc, 0xbc, 0xfd, 0x45, 0xf1, 0x84, 0xac, 0x8a}})

    NS_IMETHOD RegisterFactory(const nsCID& cid, const char* className, const char* contractID,
                               nsIFactory* factory) = 0;
    NS_IMETHOD UnregisterFactory(const nsCID& cid, nsIFactory* factory) = 0;
    NS_IMETHOD IsCIDRegistered(const nsCID& cid, bool* result) = 0;
    NS_IMETHOD IsContractIDRegistered(const char* contractID, bool* result) = 0;
    NS_IMETHOD ContractIDToCID(const char* contractID, nsCID* result) = 0;

  protected:
    ~nsIComponentRegistrar() = default;
};

// Declares nsIComponentRegistrar's methods in a class that implements them.
#define NS_DECL_NSICOMPONENTREGISTRAR                                                           \
    NS_IMETHOD RegisterFactory(const nsCID& cid, const char* className, const char* contractID, \
                               nsIFactory* factory) override;                                   \
    NS_IMETHOD UnregisterFactory(const nsCID& cid, nsIFactory* factory) override;               \
    NS_IMETHOD IsCIDRegistered(const nsCID& cid, bool* result) override;                        \
    NS_IMETHOD IsContractIDRegistered(const char* contractID, bool* result) override;           \
    NS_IMETHOD ContractIDToCID(const char* contractID, nsCID* result) override;
