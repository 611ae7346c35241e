#pragma once

// A parsed URI. GetSpec gives the whole URI as text; GetPath everything after
// the host and port (path, query and fragment), "/" at least; SchemeIs
// compares the scheme without regard to ASCII case.

#include "xpcom/nsISupports.h"
#include "xpcom/nsStringAPI.h"

class nsIURI : public nsISupports {
  public:
    NS_DECLARE_IID({0x28cd2f73, 0xf8d4, 0x4203, {0xaf, 0xb3, 0x49, 0x5a, 0xe9, 0xb0, 0x3f, 0x3b}})

    NS_IMETHOD GetSpec(nsACString& spec) = 0;
    NS_IMETHOD GetPath(nsACString& path) = 0;
    NS_IMETHOD SchemeIs(const char* scheme, bool* result) = 0;

  protected:
    ~nsIURI() = default;
};

// Declares nsIURI's methods in a class that implements them.
#define NS_DECL_NSIURI                             \
    NS_IMETHOD GetSpec(nsACString& spec) override; \
    NS_IMETHOD GetPath(nsACString& path) override; \
    NS_IMETHOD SchemeIs(const char* scheme, bool* result) override;
