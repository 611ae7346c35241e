#pragma once

// Named values that an object carries for whoever holds it: a channel keeps
// them for the code that made it, so a component that wraps the channel can
// leave word of what it did. The names are narrow strings in this layer.
//
// Get... gives NS_ERROR_NOT_AVAILABLE for a name that was never set (and
// leaves the value as it was), NS_ERROR_NULL_POINTER for a null out
// parameter; a name set as one type and read as the other is
// NS_ERROR_NOT_AVAILABLE too. Set... replaces what the name held.
//
// NS_DECL_NSIPROPERTYBAG2 and NS_DECL_NSIWRITABLEPROPERTYBAG2 declare the
// methods in a class that implements them.

#include "xpcom/nsISupports.h"
#include "xpcom/nsStringAPI.h"

class nsIPropertyBag2 : public nsISupports {
  public:
    NS_DECLARE_IID({0x3f1b6c2e, 0x8a47, 0x4d0e, {0x9b, 0x61, 0x2c, 0x5e, 0x71, 0x0a, 0xd3, 0x44}})

    NS_IMETHOD GetPropertyAsInt32(const nsACString& name, int32_t* value) = 0;
    NS_IMETHOD GetPropertyAsACString(const nsACString& name, nsACString& value) = 0;
    NS_IMETHOD HasKey(const nsACString& name, bool* result) = 0;

  protected:
    ~nsIPropertyBag2() = default;
};

#define NS_DECL_NSIPROPERTYBAG2                                                           \
    NS_IMETHOD GetPropertyAsInt32(const nsACString& name, int32_t* value) override;       \
    NS_IMETHOD GetPropertyAsACString(const nsACString& name, nsACString& value) override; \
    NS_IMETHOD HasKey(const nsACString& name, bool* result) override;

class nsIWritablePropertyBag2 : public nsIPropertyBag2 {
  public:
    NS_DECLARE_IID({0x8c0d4e97, 0x15f3, 0x4b2a, {0xa6, 0x0e, 0x4f, 0x93, 0xd1, 0x27, 0xbe, 0x58}})

    NS_IMETHOD SetPropertyAsInt32(const nsACString& name, int32_t value) = 0;
    NS_IMETHOD SetPropertyAsACString(const nsACString& name, const nsACString& value) = 0;

  protected:
    ~nsIWritablePropertyBag2() = default;
};

#define NS_DECL_NSIWRITABLEPROPERTYBAG2                                            \
    NS_IMETHOD SetPropertyAsInt32(const nsACString& name, int32_t value) override; \
    NS_IMETHOD SetPropertyAsACString(const nsACString& name, const nsACString& value) override;
