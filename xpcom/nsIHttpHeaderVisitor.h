#pragma once

// Receives a channel's headers one by one, in the channel's order. A failure
// result stops the visit; the channel's visit method then returns it.

#include "xpcom/nsISupports.h"
#include "xpcom/nsStringAPI.h"

class nsIHttpHeaderVisitor : public nsISupports {
  public:
    NS_DECLARE_IID({0xfd93fa91, 0xc5d7, 0x4461, {0xb5, 0x87, 0x2e, 0x56, 0x3d, 0x01, 0x5f, 0xa8}})

    NS_IMETHOD VisitHeader(const nsACString& header, const nsACString& value) = 0;

  protected:
    ~nsIHttpHeaderVisitor() = default;
};

// Declares nsIHttpHeaderVisitor's methods in a class that implements them.
#define NS_DECL_NSIHTTPHEADERVISITOR \
    NS_IMETHOD VisitHeader(const nsACString& header, const nsACString& value) override;
