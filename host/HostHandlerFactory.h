#pragma once

// The factory the host registers for its own handler of one scheme: every
// CreateInstance hands out the same handler, which it holds.

#include "host/HostProtocolHandler.h"
#include "xpcom/nsCOMPtr.h"
#include "xpcom/nsIFactory.h"
#include "xpcom/nsISupportsImpl.h"

namespace quarl_host {

class HostHandlerFactory final : public nsIFactory {
  public:
    NS_DECL_THREADSAFE_ISUPPORTS

    explicit HostHandlerFactory(HostProtocolHandler* handler) : handler_(handler) {}

    NS_IMETHOD CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override;
    NS_IMETHOD LockFactory(bool lock) override;

  private:
    ~HostHandlerFactory() = default;

    const nsCOMPtr<HostProtocolHandler> handler_;
};

}  // namespace quarl_host
