#pragma once

// The page's stream listener: records the callbacks it receives, in order,
// which request each names, and how many response bytes it read.
//
// Thread safety: main thread only.

#include <string>
#include <vector>

#include "xpcom/nsIRequest.h"
#include "xpcom/nsIStreamListener.h"
#include "xpcom/nsISupportsImpl.h"

namespace quarl_host {

class PageListener final : public nsIStreamListener {
  public:
    NS_DECL_ISUPPORTS

    enum class Named { kPage, kHost, kOther };

    // `pageChannel` is the channel the page opened; `hostChannel` the host's
    // own channel behind it (the same when nothing wraps it). Neither is held.
    PageListener(nsIRequest* pageChannel, nsIRequest* hostChannel)
        : pageChannel_(pageChannel), hostChannel_(hostChannel) {}

    NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports* context) override;
    NS_IMETHOD OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) override;
    NS_IMETHOD OnDataAvailable(nsIRequest* request, nsISupports* context, nsIInputStream* stream,
                               uint32_t offset, uint32_t count) override;

    const std::vector<std::string>& callbacks() const { return callbacks_; }
    const std::vector<Named>& named() const { return named_; }
    uint64_t bytesRead() const { return bytesRead_; }
    bool stopped() const { return stopped_; }

  private:
    ~PageListener() = default;
    void record(const char* callback, nsIRequest* request);

    nsIRequest* const pageChannel_;
    nsIRequest* const hostChannel_;
    std::vector<std::string> callbacks_;
    std::vector<Named> named_;
    uint64_t bytesRead_ = 0;
    bool stopped_ = false;
};

}  // namespace quarl_host
