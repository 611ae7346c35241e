#pragma once

// The test component's protocol handler: holds the handler that was the
// service before it and forwards to it. NewChannel wraps the channel in a
// TestWrapperChannel when `wrap` is set (an opaque one when `opaque` is); `onNewChannel`, when set,
// runs once on the first NewChannel (the component uses it to register another factory while
// requests are running).

#include "xpcom/nsCOMPtr.h"
#include "xpcom/nsIFactory.h"
#include "xpcom/nsIProtocolHandler.h"
#include "xpcom/nsISupportsImpl.h"

class TestWrappingHandler final : public nsIProtocolHandler {
  public:
    NS_DECL_THREADSAFE_ISUPPORTS

    typedef void (*Hook)();
    TestWrappingHandler(nsIProtocolHandler* original, bool wrap, bool opaque, Hook onNewChannel)
        : original_(original), wrap_(wrap), opaque_(opaque), onNewChannel_(onNewChannel) {}

    NS_IMETHOD GetScheme(nsACString& scheme) override { return original_->GetScheme(scheme); }
    NS_IMETHOD GetDefaultPort(int32_t* port) override { return original_->GetDefaultPort(port); }
    NS_IMETHOD GetProtocolFlags(uint32_t* flags) override {
        return original_->GetProtocolFlags(flags);
    }
    NS_IMETHOD NewURI(const nsACString& spec, const char* charset, nsIURI* base,
                      nsIURI** result) override {
        return original_->NewURI(spec, charset, base, result);
    }
    NS_IMETHOD NewChannel(nsIURI* uri, nsIChannel** result) override;
    NS_IMETHOD AllowPort(int32_t port, const char* scheme, bool* allowed) override {
        return original_->AllowPort(port, scheme, allowed);
    }

  private:
    ~TestWrappingHandler() = default;

    const nsCOMPtr<nsIProtocolHandler> original_;
    const bool wrap_;
    const bool opaque_;
    Hook onNewChannel_;
};

// Hands out its one handler.
class TestHandlerFactory final : public nsIFactory {
  public:
    NS_DECL_THREADSAFE_ISUPPORTS

    explicit TestHandlerFactory(nsIProtocolHandler* handler) : handler_(handler) {}
    NS_IMETHOD CreateInstance(nsISupports* outer, const nsIID& iid, void** result) override;
    NS_IMETHOD LockFactory(bool) override { return NS_OK; }

  private:
    ~TestHandlerFactory() = default;

    const nsCOMPtr<nsIProtocolHandler> handler_;
};
