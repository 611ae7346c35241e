#pragma once

// A request in progress or about to be made. Cancel records a failure status
// and ends the request; a request cancelled before it was opened is never
// opened. GetStatus gives NS_OK until the request fails or is cancelled.

#include "xpcom/nsISupports.h"
#include "xpcom/nsStringAPI.h"

class nsILoadGroup;

class nsIRequest : public nsISupports {
  public:
    NS_DECLARE_IID({0x7601ece2, 0x0230, 0x4b20, {0x97, 0x92, 0x9a, 0x5a, 0x00, 0x9c, 0x9f, 0x18}})

    NS_IMETHOD GetName(nsACString& name) = 0;
    NS_IMETHOD IsPending(bool* pending) = 0;
    NS_IMETHOD GetStatus(nsresult* status) = 0;
    NS_IMETHOD Cancel(nsresult status) = 0;
    NS_IMETHOD Suspend() = 0;
    NS_IMETHOD Resume() = 0;
    NS_IMETHOD GetLoadGroup(nsILoadGroup** group) = 0;
    NS_IMETHOD SetLoadGroup(nsILoadGroup* group) = 0;
    NS_IMETHOD GetLoadFlags(nsLoadFlags* flags) = 0;
    NS_IMETHOD SetLoadFlags(nsLoadFlags flags) = 0;

  protected:
    ~nsIRequest() = default;
};

// Declares nsIRequest's methods in a class that implements them.
#define NS_DECL_NSIREQUEST                                  \
    NS_IMETHOD GetName(nsACString& name) override;          \
    NS_IMETHOD IsPending(bool* pending) override;           \
    NS_IMETHOD GetStatus(nsresult* status) override;        \
    NS_IMETHOD Cancel(nsresult status) override;            \
    NS_IMETHOD Suspend() override;                          \
    NS_IMETHOD Resume() override;                           \
    NS_IMETHOD GetLoadGroup(nsILoadGroup** group) override; \
    NS_IMETHOD SetLoadGroup(nsILoadGroup* group) override;  \
    NS_IMETHOD GetLoadFlags(nsLoadFlags* flags) override;   \
    NS_IMETHOD SetLoadFlags(nsLoadFlags flags) override;
