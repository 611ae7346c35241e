#pragma once

// Named lists of (entry, value) pairs, kept in the order entries were first
// added; modules add to them through their descriptor's category entries, and
// the embedder reads them ("profile-after-change" lists the components to
// create once the profile is ready).

#include "xpcom/nsISupports.h"
#include "xpcom/nsStringAPI.h"

class nsICategoryManager : public nsISupports {
  public:
    NS_DECLARE_IID({0xb1e171c4, 0x78a8, 0x4228, {0x9f, 0x61, 0x4e, 0x5f, 0xe6, 0x91, 0xbd, 0xc6}})

    NS_IMETHOD GetCategoryEntry(const char* category, const char* entry, nsACString& value) = 0;
    NS_IMETHOD AddCategoryEntry(const char* category, const char* entry, const char* value,
                                bool replace) = 0;
    NS_IMETHOD DeleteCategoryEntry(const char* category, const char* entry) = 0;
    NS_IMETHOD GetCategoryEntryCount(const char* category, uint32_t* count) = 0;
    NS_IMETHOD GetCategoryEntryAt(const char* category, uint32_t index, nsACString& entry,
                                  nsACString& value) = 0;

  protected:
    ~nsICategoryManager() = default;
};

// Declares nsICategoryManager's methods in a class that implements them.
#define NS_DECL_NSICATEGORYMANAGER                                                          \
    NS_IMETHOD GetCategoryEntry(const char* category, const char* entry, nsACString& value) \
        override;                                                                           \
    NS_IMETHOD AddCategoryEntry(const char* category, const char* entry, const char* value, \
                                bool replace) override;                                     \
    NS_IMETHOD DeleteCategoryEntry(const char* category, const char* entry) override;       \
    NS_IMETHOD GetCategoryEntryCount(const char* category, uint32_t* count) override;       \
    NS_IMETHOD GetCategoryEntryAt(const char* category, uint32_t index, nsACString& entry,  \
                                  nsACString& value) override;
